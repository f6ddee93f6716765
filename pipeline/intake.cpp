// The input buffer: host threads append under the intake lock, the worker
// takes the whole content once a cycle.
#include "pipeline/intake.h"

#include <cstring>

#include "platform/platform.h"

// Module state, every access under the intake lock.
static char16_t g_input_units[kInputCapacity]; // text, NUL at g_input_length
static int32_t g_input_length;                 // 0 to 799

void IntakeAppend(const char16_t *text, int32_t count)
{
    if (count <= 0 || text == nullptr)
        return;

    PlatformIntakeLockEnter();
    int32_t length = g_input_length;
    // The units this piece gives: up to count and its first NUL, and no
    // further than the unit that would bring the buffer to 800, which
    // discards the whole buffer and leaves the rest of the piece unread.
    int32_t room = kInputCapacity - length;
    int32_t limit = count < room ? count : room;
    int32_t n = 0;
    while (n < limit && text[n] != 0)
        n++;
    if (n == room) {
        length = 0;
    } else {
        memcpy(g_input_units + length, text, size_t(n) * sizeof(char16_t));
        length += n;
    }
    g_input_units[length] = 0;
    g_input_length = length;
    PlatformIntakeLockLeave();
}

char16_t *IntakeTake()
{
    char16_t *chunk = nullptr;

    PlatformIntakeLockEnter();
    int32_t n = g_input_length;
    if (n > 0) {
        chunk = static_cast<char16_t *>(PlatformAlloc((size_t(n) + 3) * sizeof(char16_t)));
        if (chunk != nullptr) {
            chunk[0] = u'\r';
            chunk[1] = u'\n';
            for (int32_t i = 0; i < n; i++)
                chunk[2 + i] = g_input_units[i];
            chunk[n + 2] = 0;
            g_input_units[0] = 0;
            g_input_length = 0;
        }
    }
    PlatformIntakeLockLeave();
    return chunk;
}

void IntakeReset()
{
    g_input_units[0] = 0;
    g_input_length = 0;
}

#ifdef NUBRIK_TEST_ACCESSORS
int32_t IntakeLengthForTest() { return g_input_length; }
const char16_t *IntakeUnitsForTest() { return g_input_units; }
#endif
