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

// Strip-list lock: serialises every clear and load of the strip list; the
// strip pass only tries it. Exists from the library's load to its unload;
// no Init or Destroy creates or deletes it.
void PlatformStripLockEnter();
bool PlatformStripLockTry();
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
// text, replacing its content. True when the text is there; a failure drops
// it silently.
bool PlatformClipboardPut(const char16_t *units, int32_t n);

// The clipboard's sequence number: it moves on with every change of the
// clipboard, by this program or any other, and with nothing else. Read
// right after a successful PlatformClipboardPut, it is the number that
// write left.
uint32_t PlatformClipboardSequence();

// The strip-list file "nubrik.cfg" in the current directory, read as raw
// bytes with no sharing denied. Open returns null when it cannot be opened;
// Read returns the number of bytes read, 0 at the end or on an error;
// Rewind goes back to the first byte, false when it cannot.
void *PlatformCfgOpen();
int32_t PlatformCfgRead(void *file, unsigned char *bytes, int32_t capacity);
bool PlatformCfgRewind(void *file);
void PlatformCfgClose(void *file);

// A monotonic clock in microseconds, for the pattern rules' time budget
// of one text.
int64_t PlatformMicroseconds();

// Hands a NUL-terminated line to a debugger (OutputDebugStringW inside
// nubrik.dll; natively, tests read what was passed).
void PlatformDebugText(const char16_t *text);

// Closes an open settings dialog as its Cancel button does; returns once it
// is closed. Nothing happens when no dialog is open.
void PlatformSettingsClose();

#endif
