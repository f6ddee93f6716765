// The text room's UTF-8 decoder and encoder.
#include "text/utf8.h"

#include "text/units.h"

// Decodes UTF-8 one byte at a time through a small state: the continuation bytes still needed, the
// range allowed for the next one and the bits gathered so far. Utf8DecodeUnits and Utf8Valid each
// start from a zeroed state and feed it in byte order; a sequence cut short by the end shows only
// as needed above 0, so both check for that themselves. The encoder keeps no state.
Utf8DecodeStep Utf8DecodeFeed(Utf8DecodeState *s, unsigned char byte, uint32_t *code)
{
    if (s->needed == 0) {
        s->lower = 0x80;
        s->upper = 0xBF;
        if (byte < 0x80) {
            *code = byte;
            return kUtf8DecodeDone;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            s->needed = 1;
            s->code = byte & 0x1Fu;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            if (byte == 0xE0)
                s->lower = 0xA0; // below: overlong
            if (byte == 0xED)
                s->upper = 0x9F; // above: a surrogate
            s->needed = 2;
            s->code = byte & 0x0Fu;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            if (byte == 0xF0)
                s->lower = 0x90; // below: overlong
            if (byte == 0xF4)
                s->upper = 0x8F; // above: past U+10FFFF
            s->needed = 3;
            s->code = byte & 0x07u;
        } else {
            return kUtf8DecodeBad; // a continuation byte, C0, C1 or F5 to FF
        }
        return kUtf8DecodeMore;
    }
    // The byte is not consumed, since it may start a sequence of its own: after E3, a 41 ends the
    // E3 as bad and must be fed again to give "A".
    if (byte < s->lower || byte > s->upper) {
        s->needed = 0;
        return kUtf8DecodeBadBefore;
    }
    // Only the first continuation byte has a narrowed range. E3 81 82 gathers 0x3, 0xC1, then
    // 0x3042.
    s->lower = 0x80;
    s->upper = 0xBF;
    s->code = s->code << 6 | (byte & 0x3Fu);
    if (--s->needed > 0)
        return kUtf8DecodeMore;
    *code = s->code;
    return kUtf8DecodeDone;
}

// Returns the units written, with no NUL; stops before a code point that does not fit whole, so a
// pair is never split.
int32_t Utf8DecodeUnits(const unsigned char *bytes, int32_t n, char16_t *units, int32_t capacity,
                        int32_t *first_bad)
{
    Utf8DecodeState state = {};
    int32_t w = 0;
    int32_t start = 0; // the first byte of the sequence under way
    if (first_bad != nullptr)
        *first_bad = -1;
    // The extra pass at i == n turns an unfinished sequence into U+FFFD.
    for (int32_t i = 0; i <= n;) {
        uint32_t code = 0xFFFD;
        bool bad = false;
        if (i == n) {
            if (state.needed == 0)
                break;
            state.needed = 0; // cut short by the end: one U+FFFD
            bad = true;
            i++;
        } else {
            Utf8DecodeStep step = Utf8DecodeFeed(&state, bytes[i], &code);
            if (step != kUtf8DecodeBadBefore)
                i++;
            if (step == kUtf8DecodeMore)
                continue;
            bad = step != kUtf8DecodeDone;
        }
        if (bad) {
            code = 0xFFFD;
            // The sequence's first byte, not the one that broke it: 41 E3 41 gives 1. It is set
            // even when the U+FFFD then does not fit.
            if (first_bad != nullptr && *first_bad < 0)
                *first_bad = start;
        }
        if (code >= 0x10000) {
            if (w + 2 > capacity)
                break;
            units[w++] = HighSurrogateOf(code);
            units[w++] = LowSurrogateOf(code);
        } else {
            if (w + 1 > capacity)
                break;
            units[w++] = char16_t(code);
        }
        start = i;
    }
    return w;
}

int32_t Utf8EncodeUnits(const char16_t *units, int32_t n, unsigned char *bytes, int32_t capacity)
{
    int32_t w = 0;
    for (int32_t i = 0; i < n;) {
        int32_t width = 1;
        uint32_t c = CodePointAt(units, i, n, &width);
        // Only a lone surrogate gets here, as CodePointAt joins whole pairs.
        if (IsSurrogateCodePoint(c))
            c = 0xFFFD;
        int32_t size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (w + size > capacity)
            break;
        if (size == 1) {
            bytes[w] = static_cast<unsigned char>(c);
        } else {
            static const unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
            // U+3042 has size 3: E0 | 3, then 81 and 82.
            bytes[w] = static_cast<unsigned char>(kLead[size] | (c >> (6 * (size - 1))));
            for (int32_t k = 1; k < size; k++)
                bytes[w + k] = static_cast<unsigned char>(0x80 |
                                                          ((c >> (6 * (size - 1 - k))) & 0x3Fu));
        }
        w += size;
        i += width;
    }
    return w;
}

bool Utf8Valid(const unsigned char *bytes, int32_t n)
{
    Utf8DecodeState state = {};
    uint32_t code = 0;
    for (int32_t i = 0; i < n; i++) {
        Utf8DecodeStep step = Utf8DecodeFeed(&state, bytes[i], &code);
        if (step == kUtf8DecodeBad || step == kUtf8DecodeBadBefore)
            return false;
    }
    // Text that ends inside a sequence is invalid; empty text is valid.
    return state.needed == 0;
}
