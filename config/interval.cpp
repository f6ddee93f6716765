// Parsing of the settings dialog's wait-interval field.
#include "config/interval.h"

#include <climits>

std::atomic<int32_t> g_wait_interval{kIntervalDefault};

// The white space that the runtime's wide-string conversion skips: the
// C0 spaces and the Unicode space separators.
static bool IsSpace(char16_t u)
{
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
           u == 0x205F || u == 0x3000;
}

int32_t IntervalParse(const char16_t *text)
{
    const char16_t *p = text;
    while (IsSpace(*p))
        p++;
    bool negative = false;
    if (*p == u'-' || *p == u'+')
        negative = (*p++ == u'-');

    // Magnitude kept in 64 bits and capped one past INT32_MAX, which is
    // exactly -INT32_MIN.
    const int64_t cap = int64_t(INT32_MAX) + 1;
    int64_t value = 0;
    while (*p >= u'0' && *p <= u'9') {
        value = value * 10 + (*p++ - u'0');
        if (value > cap)
            value = cap;
    }
    if (negative)
        return int32_t(-value);
    return value > INT32_MAX ? INT32_MAX : int32_t(value);
}

int32_t IntervalFromField(const char16_t *text, int32_t length)
{
    if (length <= 0)
        return kIntervalDefault;
    int32_t v = IntervalParse(text);
    if (v < kIntervalMin)
        return kIntervalMin;
    if (v > kIntervalMax)
        return kIntervalMax;
    return v;
}
