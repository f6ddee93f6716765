// The words of a ";nubrik:" line, which the switches and the pattern rules
// read alike: ASCII letters in any case, set apart by blanks
// (IsBlankUnit in text/characters.h).
#ifndef NUBRIK_TEXT_WORDS_H
#define NUBRIK_TEXT_WORDS_H

#include <cstdint>

#include "text/characters.h"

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
