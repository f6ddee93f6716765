// The core's seam for nubrik-check, on every system alike: one thread, so
// the locks guard nothing (a try always succeeds, as a critical section
// lets its own thread in again), no worker thread, and a clipboard that
// keeps the last text put on it in memory and never touches the system's.
#include <cstdlib>

#include "check/check.h"
#include "pipeline/cleanup.h"
#include "platform/platform.h"

// Module state.
static const char *g_cfg_path = "nubrik.cfg";      // what PlatformCfgOpen opens
static char16_t g_clipboard[kWorkingCopyCapacity]; // the last text put, not NUL-terminated
static int32_t g_clipboard_length;                 // its units
static uint32_t g_clipboard_writes;                // texts put so far
// The sequence number: it moves on with every text put and with nothing
// else, since no other program writes this clipboard.
static uint32_t g_clipboard_sequence = 1;

void CheckSetCfgPath(const char *path) { g_cfg_path = path; }

uint32_t CheckClipboardWrites() { return g_clipboard_writes; }

const char16_t *CheckClipboardText(int32_t *n)
{
    *n = g_clipboard_length;
    return g_clipboard;
}

void PlatformIntakeLockCreate() {}
void PlatformIntakeLockDelete() {}
void PlatformIntakeLockEnter() {}
void PlatformIntakeLockLeave() {}

void PlatformStripLockEnter() {}
void PlatformStripLockLeave() {}

// The tool runs the worker's cycle itself, on its one thread.
bool PlatformWorkerStart(void (*)(void *)) { return false; }
void PlatformWorkerSignalStop() {}
bool PlatformWorkerWait(int32_t) { return true; }
bool PlatformWorkerStopping() { return true; }
void PlatformWorkerJoin() {}

void *PlatformAlloc(size_t bytes) { return std::malloc(bytes); }
void PlatformFree(void *block) { std::free(block); }

bool PlatformClipboardPut(const char16_t *units, int32_t n, bool)
{
    int32_t kept = n < kWorkingCopyCapacity ? n : kWorkingCopyCapacity;
    for (int32_t i = 0; i < kept; i++)
        g_clipboard[i] = units[i];
    g_clipboard_length = kept;
    g_clipboard_writes++;
    g_clipboard_sequence++;
    return true;
}

uint32_t PlatformClipboardSequence() { return g_clipboard_sequence; }

void *PlatformCfgOpen() { return CheckFileOpen(g_cfg_path); }

int32_t PlatformCfgRead(void *file, unsigned char *bytes, int32_t capacity)
{
    return CheckFileRead(file, bytes, capacity);
}

bool PlatformCfgRewind(void *file) { return CheckFileRewind(file); }
void PlatformCfgClose(void *file) { CheckFileClose(file); }
// The tool names the file it was given itself.
int32_t PlatformCfgFolder(char16_t *out, int32_t)
{
    out[0] = 0;
    return 0;
}

// The tool's error sink hears every error line of a load; anything else
// the core tells a debugger goes nowhere here.
void PlatformDebugText(const char16_t *) {}

void PlatformSettingsClose() {}

// The plug-in's start and stop, which only the DLL's settings dialog
// follows.
void PlatformSettingsStarted() {}
void PlatformSettingsStopped() {}

// No WebSocket server: a cfg that turns one on gives the texts to the
// clipboard here, which shows what the clients would get.
void PlatformServeConfigure(uint16_t, const ServeOrigins *) {}
bool PlatformServeTakesTexts() { return false; }
void PlatformServeSend(const char16_t *, int32_t) {}
void PlatformServeStop() {}
