// Numbers as ASCII digits in UTF-16 units, and back: decimal for counts and
// line numbers, upper-case hexadecimal for bytes and units.
#ifndef NUBRIK_TEXT_NUMBERS_H
#define NUBRIK_TEXT_NUMBERS_H

#include <cstdint>

// Writes value's digits in base 10 or 16 (upper case), at least min_digits
// of them with zeros in front, at out (no NUL) when they fit in capacity;
// returns how many, 0 when they do not fit (nothing is written then).
inline int32_t FormatDigits(uint32_t value, uint32_t base, int32_t min_digits, char16_t *out,
                            int32_t capacity)
{
    char16_t digits[32];
    int32_t n = 0;
    do {
        digits[n++] = u"0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0 || (n < min_digits && n < 32));
    if (n > capacity)
        return 0;
    for (int32_t i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    return n;
}

inline int32_t FormatDecimal(uint32_t value, char16_t *out, int32_t capacity)
{
    return FormatDigits(value, 10, 1, out, capacity);
}

inline int32_t FormatHex(uint32_t value, int32_t min_digits, char16_t *out, int32_t capacity)
{
    return FormatDigits(value, 16, min_digits, out, capacity);
}

// The value of a hexadecimal digit in either case; -1 for any other unit.
inline int32_t HexDigitValue(char16_t u)
{
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

#endif
