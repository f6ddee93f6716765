// Hooks into the native platform binding, for tests, fuzzers and benchmarks.
#ifndef NUBRIK_NATIVE_H
#define NUBRIK_NATIVE_H

#include <cstdint>
#include <string>

// Every text PlatformClipboardPut received, in order.
size_t NativeClipboardCount();
std::u16string NativeClipboardAt(size_t index);
// Waits up to timeout_ms for the count to exceed seen; returns the count.
size_t NativeClipboardWait(size_t seen, int32_t timeout_ms);
void NativeClipboardReset();

// Makes the allocation after the next `successes` ones fail (once);
// -1 turns failures off.
void NativeFailAllocationAfter(int32_t successes);

// Whether a worker thread runs, and how often the settings dialog was asked
// to close.
bool NativeWorkerRunning();
int32_t NativeSettingsCloseCount();
// Makes the next PlatformWorkerStart fail.
void NativeFailNextWorkerStart();
// Whether the intake lock exists.
bool NativeIntakeLockExists();

#endif
