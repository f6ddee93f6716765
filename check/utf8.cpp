// UTF-8 to and from UTF-16 units for nubrik-check, the same on every system.
#include "check/check.h"

static bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
static bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

int32_t Utf8FromUnits(const char16_t *units, int32_t n, unsigned char *bytes, int32_t capacity)
{
    int32_t w = 0;
    for (int32_t i = 0; i < n; i++) {
        uint32_t c = units[i];
        if (IsHigh(units[i]) && i + 1 < n && IsLow(units[i + 1])) {
            // Each surrogate carries ten bits of the code point less 0x10000: D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00);
            i++;
        } else if (IsHigh(units[i]) || IsLow(units[i])) {
            c = 0xFFFD;
        }
        int32_t size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // Stops at the first character that does not fit, even if a shorter one follows, so the
        // output stays a prefix of the text. Three bytes for every unit are enough, as a pair
        // needs four for two.
        if (w + size > capacity)
            break;
        if (size == 1) {
            bytes[w++] = static_cast<unsigned char>(c);
            continue;
        }
        static const unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
        // The lead byte takes the top bits, each later byte six more: U+20AC gives E2 82 AC.
        bytes[w] = static_cast<unsigned char>(kLead[size] | (c >> (6 * (size - 1))));
        for (int32_t k = 1; k < size; k++)
            bytes[w + k] = static_cast<unsigned char>(0x80 | ((c >> (6 * (size - 1 - k))) & 0x3F));
        w += size;
    }
    return w;
}

// The code point of the well-formed sequence at bytes[i], with its length in
// *size; -1 when the byte there begins none (its *size is then 1).
static int32_t DecodeOne(const unsigned char *bytes, int32_t n, int32_t i, int32_t *size)
{
    *size = 1;
    unsigned char b = bytes[i];
    if (b < 0x80)
        return b;
    int32_t length = 0;
    uint32_t c = 0;
    uint32_t lowest = 0;
    // C0 and C1 are left out because they could only begin overlong forms.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        c = b & 0x1Fu;
        lowest = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        c = b & 0x0Fu;
        lowest = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        c = b & 0x07u;
        lowest = 0x10000;
    } else {
        return -1;
    }
    // Checked before the loop, so that a sequence cut off by the end never reads past n.
    if (i + length > n)
        return -1;
    for (int32_t k = 1; k < length; k++) {
        if ((bytes[i + k] & 0xC0) != 0x80)
            return -1;
        c = (c << 6) | (bytes[i + k] & 0x3Fu);
    }
    // Refuses overlong forms, such as E0 80 AF, which decodes to 0x2F, below 0x800, and encoded
    // surrogates.
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return -1;
    *size = length;
    return int32_t(c);
}

int32_t UnitsFromUtf8(const unsigned char *bytes, int32_t n, char16_t *units, int32_t capacity)
{
    int32_t w = 0;
    int32_t i = 0;
    while (i < n) {
        int32_t size = 1;
        int32_t c = DecodeOne(bytes, n, i, &size);
        if (c < 0)
            c = 0xFFFD;
        if (c >= 0x10000) {
            if (w + 2 > capacity)
                break;
            units[w++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            units[w++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (w + 1 > capacity)
                break;
            units[w++] = char16_t(c);
        }
        // After a malformed byte size is 1, so the bytes behind it are decoded afresh: E2 41 gives
        // U+FFFD, then A.
        i += size;
    }
    return w;
}
