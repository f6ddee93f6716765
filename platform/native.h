// Hooks into the native platform binding, for tests, fuzzers and benchmarks.
#ifndef NUBRIK_NATIVE_H
#define NUBRIK_NATIVE_H

#include <cstdint>
#include <string>
#include <vector>

// Every text PlatformClipboardPut put on the clipboard, in order.
size_t NativeClipboardCount();
std::u16string NativeClipboardAt(size_t index);
// Waits up to timeout_ms for the count to exceed seen; returns the count.
size_t NativeClipboardWait(size_t seen, int32_t timeout_ms);
// Reset empties the list and ends failures that NativeClipboardFailNext
// asked for.
void NativeClipboardReset();
// The clipboard's sequence number moves on with every text put on it, and
// with OtherProgramWrites, which stands for a write by another program.
void NativeClipboardOtherProgramWrites();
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
// Runs hook once, on the stopping thread, when the next stop is signalled
// to a running worker, before the worker is woken.
void NativeBeforeWorkerStop(void (*hook)());
// Makes the next PlatformWorkerStart fail.
void NativeFailNextWorkerStart();
// Whether the intake lock exists.
bool NativeIntakeLockExists();

// The WebSocket server's double: records what the core asked of it.
// Every Configure's port in order (0 for off), every text sent while it
// took texts, and the stops. FailBind makes the configured server behave
// as one whose port is in use, until the next Configure.
std::vector<uint32_t> NativeServeConfigures();
std::vector<std::u16string> NativeServeTexts();
int32_t NativeServeStops();
bool NativeServeRunning(); // configured with a port and not stopped
void NativeServeFailBind(bool fail);
void NativeServeReset();

#endif
