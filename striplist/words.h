// The words of a ";nubrik:" line, which the switches and the pattern rules
// read alike: ASCII letters in any case, set apart by blanks.
#ifndef NUBRIK_WORDS_H
#define NUBRIK_WORDS_H

#include <cstdint>

// A blank around a word: space, tab or the ideographic space U+3000.
inline bool IsWordBlank(char16_t u) { return u == u' ' || u == u'\t' || u == 0x3000; }

inline char16_t AsciiLower(char16_t u) { return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u; }

// Whether units [from, to) are word (lower case), ASCII letters compared
// without case.
inline bool SameWord(const char16_t *units, int32_t from, int32_t to, const char *word)
{
    int32_t i = from;
    for (; *word != 0; word++, i++)
        if (i == to || AsciiLower(units[i]) != char16_t(*word))
            return false;
    return i == to;
}

#endif
