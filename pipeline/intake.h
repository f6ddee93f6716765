// The input buffer between the host's ZunTranslate calls and the worker.
#ifndef NUBRIK_INTAKE_H
#define NUBRIK_INTAKE_H

#include <cstdint>

// 800 units: at most 799 units of text and the NUL behind them.
enum { kInputCapacity = 800 };

// Copies at most count units of text into the input buffer, stopping at the
// text's first NUL. A piece that would bring the buffer to 800 units empties
// it, its earlier content included. count <= 0 appends nothing and does not
// take the intake lock.
void IntakeAppend(const char16_t *text, int32_t count);

// Hands the buffer's n units to the caller as a heap chunk CR LF text NUL of
// n + 3 units and empties the buffer. Returns null when the buffer is empty,
// and also when the chunk cannot be allocated: the text then stays in the
// buffer for the next Take. The caller releases the chunk with PlatformFree.
char16_t *IntakeTake();

// Empties the buffer (first unit NUL, length 0). Only with no other user.
void IntakeReset();

#ifdef NUBRIK_TEST_ACCESSORS
// For tests: the buffer's length and units, read without the lock.
int32_t IntakeLengthForTest();
const char16_t *IntakeUnitsForTest();
#endif

#endif
