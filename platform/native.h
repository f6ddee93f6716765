// Hooks into the native platform binding, for tests, fuzzers and benchmarks.
#ifndef NUBRIK_NATIVE_H
#define NUBRIK_NATIVE_H

#include <cstdint>
#include <string>
#include <vector>

// Every text PlatformClipboardPut put on the clipboard, in order.
size_t NativeClipboardCount();
std::u16string NativeClipboardAt(size_t index);
// Whether that text was put with no_history (kept out of clipboard history).
bool NativeClipboardNoHistoryAt(size_t index);
// Waits up to timeout_ms for the count to exceed seen; returns the count.
size_t NativeClipboardWait(size_t seen, int32_t timeout_ms);
// Reset empties the list and ends failures that NativeClipboardFailNext
// asked for.
void NativeClipboardReset();
// The clipboard's sequence number moves on with every text put on it, and
// with OtherProgramWrites, which stands for a write by another program.
void NativeClipboardOtherProgramWrites();
// While unknown, the sequence number reads as 0, as Windows gives it to a
// program without clipboard access in its window station; the count goes
// on underneath. Reset ends it.
void NativeClipboardSequenceUnknown(bool unknown);
// Makes the next `writes` clipboard writes fail as they do while another
// program holds the clipboard open: nothing is put, the number stays.
void NativeClipboardFailNext(int32_t writes);
// While blocked, a clipboard write waits inside PlatformClipboardPut, as a
// slow clipboard keeps the worker in its write. WaitWriter waits up to
// timeout_ms until a write is under way; true when one is.
void NativeClipboardBlock(bool blocked);
bool NativeClipboardWaitWriter(int32_t timeout_ms);

// Makes the allocation after the next `successes` ones fail (once);
// -1 turns failures off.
void NativeFailAllocationAfter(int32_t successes);

// Whether a worker thread runs, and how often the settings dialog was asked
// to close.
bool NativeWorkerRunning();
int32_t NativeSettingsCloseCount();
// Whether the dialog's Load button may load the list (from
// PlatformSettingsStarted to PlatformSettingsStopped), and a hook run once,
// on the stopping thread, at the next PlatformSettingsStopped before it
// takes effect: a Load pressed at that moment.
bool NativeSettingsLive();
void NativeDuringSettingsStop(void (*hook)());
// Runs hook once, on the stopping thread, when the next stop is signalled
// to a running worker, before the worker is woken.
void NativeBeforeWorkerStop(void (*hook)());
// Makes the next PlatformWorkerStart fail.
void NativeFailNextWorkerStart();
// Runs hook once, before the next enter of the strip-list lock, on the
// thread that enters it (the hook may use the lock itself).
void NativeBeforeStripLock(void (*hook)());
// Runs hook once, right after the next enter of the strip-list lock, on
// the thread that entered it and with the lock held: inside the section
// that enter begins (the hook must not enter the lock itself).
void NativeAfterStripLock(void (*hook)());
// At the next leave of the strip-list lock, on the thread that leaves it:
// runs before once right before the lock is let go (still inside the
// section), and after once right after.
void NativeAroundStripUnlock(void (*before)(), void (*after)());
// How many threads are waiting in an enter of the strip-list lock.
int32_t NativeStripLockWaiters();
// Every text PlatformDebugText was given since the last reset.
std::u16string NativeDebugTexts(); // joined, each followed by a LF
void NativeDebugTextsReset();
// Whether the intake lock exists.
bool NativeIntakeLockExists();

// The WebSocket server's double: records what the core asked of it.
// Every Configure's port in order (0 for off), every text sent while it
// took texts, and the stops. FailBind makes the configured server behave
// as one whose port is in use, until the next Configure.
std::vector<uint32_t> NativeServeConfigures();
std::vector<std::string> NativeServeOrigins(); // the last Configure's list
std::vector<std::u16string> NativeServeTexts();
int32_t NativeServeStops();
bool NativeServeRunning(); // configured with a port and not stopped
void NativeServeFailBind(bool fail);
void NativeServeReset();

#endif
