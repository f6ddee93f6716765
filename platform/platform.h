// The seam between the portable core and the system it runs on.
//
// The core (input buffer, worker cycle, cleanup, strip list, lifecycle) calls
// only these functions. platform/win32.cpp binds them to critical sections,
// SRW locks, CreateThread, Sleep and the real clipboard inside nubrik.dll;
// platform/native.cpp binds them to the C++ standard library so that the
// whole pipeline also runs natively under the sanitizers.
#ifndef NUBRIK_PLATFORM_H
#define NUBRIK_PLATFORM_H

#include <cstddef>
#include <cstdint>

// Intake lock: guards the input buffer. Created by the first Init, deleted by
// the last Destroy after the worker has ended.
void PlatformIntakeLockCreate();
void PlatformIntakeLockDelete();
void PlatformIntakeLockEnter();
void PlatformIntakeLockLeave();

// Strip-list lock: serialises every clear and load of the strip list; the
// strip pass only tries it. Exists from load to unload, needs no creation.
void PlatformStripLockEnter();
bool PlatformStripLockTry();
void PlatformStripLockLeave();

// Worker thread: at most one at a time. Start returns false when no thread
// could be started; Join waits for it to end and forgets it, and does
// nothing when none was started.
bool PlatformWorkerStart(void (*thread_function)(void *));
void PlatformWorkerJoin();

void PlatformSleep(int32_t milliseconds);

// The plug-in's own runtime heap. PlatformAlloc returns null on failure.
void *PlatformAlloc(size_t bytes);
void PlatformFree(void *block);

// Puts n units (n >= 1, no terminator needed) on the clipboard as Unicode
// text, replacing its content; a failure drops the text silently.
void PlatformClipboardPut(const char16_t *units, int32_t n);

// The strip-list file "nubrik.cfg" in the current directory, read as raw
// bytes with no sharing denied. Open returns null when it cannot be opened;
// Read returns the number of bytes read, 0 at the end or on an error.
void *PlatformCfgOpen();
int32_t PlatformCfgRead(void *file, unsigned char *bytes, int32_t capacity);
void PlatformCfgClose(void *file);

// Closes an open settings dialog as its Cancel button does; returns once it
// is closed. Nothing happens when no dialog is open.
void PlatformSettingsClose();

#endif
