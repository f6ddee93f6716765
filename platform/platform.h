// The seam between the portable core and the system it runs on.
//
// The core (input buffer, worker cycle, cleanup, strip list, lifecycle) calls
// only these functions. platform/win32.cpp binds them to critical sections,
// CreateThread, an event and the real clipboard inside nubrik.dll;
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

// The cfg lock (the strip-list lock): serialises every clear and load of
// nubrik.cfg's record, and one text's cleanup holds it (config/config.h).
// Exists from the library's load to its unload; no Init or Destroy creates
// or deletes it.
void PlatformStripLockEnter();
void PlatformStripLockLeave();

// Worker thread: at most one at a time, with a stop signal of its own.
// Start clears the signal and starts the thread; it returns false, with the
// signal set again, when no thread could be started. While no worker runs
// the signal is set.
bool PlatformWorkerStart(void (*thread_function)(void *));

// Sets the stop signal: a PlatformWorkerWait under way returns at once, and
// so does every later one. Nothing happens when no worker was started.
void PlatformWorkerSignalStop();

// The worker's sleep: returns after milliseconds, or as soon as the stop
// signal is set, whichever comes first. True when the signal is set.
bool PlatformWorkerWait(int32_t milliseconds);

// True once the stop signal is set (and whenever no worker was started).
bool PlatformWorkerStopping();

// Waits without time limit for the worker to end and forgets it; does
// nothing when none was started. Inside nubrik.dll it handles the messages
// sent to its thread meanwhile, so a window procedure of the host may call
// the exports from inside it (plugin/lifecycle.cpp keeps them apart from
// the stop).
void PlatformWorkerJoin();

// The plug-in's own runtime heap. PlatformAlloc returns null on failure.
void *PlatformAlloc(size_t bytes);
void PlatformFree(void *block);

// Puts n units (n >= 1, no terminator needed) on the clipboard as Unicode
// text, replacing its content. With no_history the text is marked to be
// kept out of the system's clipboard history and its cloud sync (Windows
// 10 1809 and later read the marks; older systems ignore them); readers of
// the clipboard see it all the same. True when the text is there; a
// failure drops it.
bool PlatformClipboardPut(const char16_t *units, int32_t n, bool no_history);

// The clipboard's sequence number: it moves on with every change of the
// clipboard, by this program or any other, and with nothing else. Read
// right after a successful PlatformClipboardPut, it is the number that
// write left. 0 means unknown: Windows gives 0 to a process without
// clipboard access in its window station.
uint32_t PlatformClipboardSequence();

// The strip-list file "nubrik.cfg" in the current directory, read as raw
// bytes with no sharing denied. Open returns null when it cannot be opened;
// Read returns the number of bytes read, 0 at the end or on an error;
// Rewind goes back to the first byte, false when it cannot.
void *PlatformCfgOpen();
int32_t PlatformCfgRead(void *file, unsigned char *bytes, int32_t capacity);
bool PlatformCfgRewind(void *file);
void PlatformCfgClose(void *file);
// The folder Open looks in (the current directory), with its final
// separator, into out (capacity units, NUL included). Returns its units;
// 0, with out empty, when it is unknown or does not fit.
int32_t PlatformCfgFolder(char16_t *out, int32_t capacity);

// A monotonic clock in microseconds, for the pattern rules' time budget
// of one text.
int64_t PlatformMicroseconds();

// Hands a NUL-terminated line to a debugger (OutputDebugStringW inside
// nubrik.dll; natively, tests read what was passed).
void PlatformDebugText(const char16_t *text);

// Closes an open settings dialog as its Cancel button does; returns once it
// is closed. A dialog still being made (before its controls are filled) is
// told to close as soon as it is made, and never shows. Nothing happens
// when no dialog is open.
void PlatformSettingsClose();

// The settings dialog's Load button reads the strip list only while the
// plug-in runs: from PlatformSettingsStarted, at every start once the start
// has loaded the list, to PlatformSettingsStopped, at the last Destroy
// before its last clear. Stopped closes the dialog as Close does and
// returns once no Load is under way; a dialog opened after it (or before
// any start) loads nothing.
void PlatformSettingsStarted();
void PlatformSettingsStopped();
// The WebSocket server for local reading pages (serve/ in the DLL). The
// core decides, the platform serves; nothing here waits on the network.
// Configure follows every load of the list while the plug-in runs: a port
// (1024 to 65535) opens the server there, or keeps it with its clients when
// it already serves that port, or moves it; 0 closes it and every client.
// A port that could not be bound is tried again by the next Configure.
// origins: the Origin values a handshake may carry (";nubrik:
// websocket-origin" lines); with none listed (null, or a count of 0) any
// is served. A request without Origin is always served. The list applies
// to the handshakes after the Configure; it is copied, not kept.
enum {
    kServeOriginsLimit = 16,    // origins listed at most; further lines are comments
    kServeOriginCapacity = 128, // the longest origin is 127 characters, and a NUL
};
struct ServeOrigins {
    int32_t count;
    char origin[kServeOriginsLimit][kServeOriginCapacity]; // ASCII, lower case, NUL-ended
};
void PlatformServeConfigure(uint16_t port, const ServeOrigins *origins);

// True while a configured server takes texts: from a Configure with a
// port until its bind fails, and while it listens.
bool PlatformServeTakesTexts();

// Hands n units (n >= 1) over to every client as one text frame, without
// waiting; the server thread sends them. Nothing happens while the server
// takes no texts, or when its queue is full.
void PlatformServeSend(const char16_t *units, int32_t n);

// Closes the server and every client (the last Destroy): each gets a close
// frame and at most half a second in all to answer it; returns then.
void PlatformServeStop();

#endif
