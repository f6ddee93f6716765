// The text room: what every other room needs to know about UTF-16 units and
// the characters nubrik treats specially. It uses nothing but the standard
// library, and every room may use it (pipeline, repeats, striplist, rules,
// serve, settings, check, plugin).
//
//   text/units.h       surrogates and code points
//   text/characters.h  the named characters: breaks, speech brackets, blanks
//   text/words.h       the words of a ";nubrik:" line
#ifndef NUBRIK_TEXT_UNITS_H
#define NUBRIK_TEXT_UNITS_H

#include <cstdint>

inline bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
inline bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u < 0xE000; }
inline bool IsSurrogate(char16_t u) { return u >= 0xD800 && u < 0xE000; }
inline bool IsSurrogateCodePoint(uint32_t cp) { return cp >= 0xD800 && cp < 0xE000; }

// The code point of a high and a low surrogate.
inline uint32_t CombineSurrogates(char16_t high, char16_t low)
{
    return 0x10000u + ((uint32_t(high) - 0xD800u) << 10) + (uint32_t(low) - 0xDC00u);
}

// A supplementary code point (0x10000 to 0x10FFFF) as its two surrogates.
inline char16_t HighSurrogateOf(uint32_t cp) { return char16_t(0xD800u + ((cp - 0x10000u) >> 10)); }
inline char16_t LowSurrogateOf(uint32_t cp)
{
    return char16_t(0xDC00u + ((cp - 0x10000u) & 0x3FFu));
}

// Whether text[i] and text[i + 1] (i + 1 < end) are a whole surrogate pair.
inline bool IsSurrogatePairAt(const char16_t *text, int32_t i, int32_t end)
{
    return i + 1 < end && IsHighSurrogate(text[i]) && IsLowSurrogate(text[i + 1]);
}

// The code point at text[i] (i < end); *width receives 2 for a whole
// surrogate pair, else 1 (a lone surrogate is a code point of its own).
inline uint32_t CodePointAt(const char16_t *text, int32_t i, int32_t end, int32_t *width)
{
    if (IsSurrogatePairAt(text, i, end)) {
        *width = 2;
        return CombineSurrogates(text[i], text[i + 1]);
    }
    *width = 1;
    return text[i];
}

#endif
