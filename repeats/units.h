// What the repairs need to know about single units and code points:
// letters, punctuation, and where a name tag ends. Line breaks, blanks and
// the speech brackets are the text room's (text/characters.h).
#ifndef NUBRIK_REPEATS_UNITS_H
#define NUBRIK_REPEATS_UNITS_H

#include <cstdint>

#include "text/characters.h"
#include "text/units.h"

// Ideographic, full-width and ASCII commas.
inline bool IsCommaUnit(char16_t u) { return u == 0x3001 || u == 0xFF0C || u == u','; }

// The units between lines as the repairs read them: CR, LF and U+0003,
// and while RepairRepeatsAsCut reads the text as the break conversion will
// cut it, the break characters too (the ideographs among them only when the
// conversion cuts at them). Module-level: one thread at a time repairs.
extern bool g_repair_cut;
extern bool g_repair_cut_ideographs;
inline bool IsRepairLineBreak(char16_t u)
{
    if (IsLineBreakUnit(u))
        return true;
    return g_repair_cut && IsBreakCharacter(u) && (g_repair_cut_ideographs || !IsIdeographBreak(u));
}

// Letters of the scripts games are written in: Latin, Greek, Cyrillic,
// kana (with the long vowel mark and the iteration marks), CJK ideographs,
// Hangul, full-width and half-width forms, and the supplementary
// ideographs. Digits, punctuation and symbols are not letters.
bool IsLetter(uint32_t cp);

inline bool IsDigit(uint32_t cp)
{
    return (cp >= u'0' && cp <= u'9') || (cp >= 0xFF10 && cp <= 0xFF19);
}

// CJK ideographs: the unified ones with extension A, the compatibility
// ones and the supplementary planes.
inline bool IsIdeograph(uint32_t cp)
{
    return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF);
}

// Marks of a drawn-out sound: the long vowel marks and the small tsu.
// Shouts repeat them (ええーーっっ！？), so their runs prove nothing.
inline bool IsProlongingMark(uint32_t cp)
{
    return cp == 0x30FC || cp == 0xFF70 || cp == 0x3063 || cp == 0x30C3 || cp == 0xFF6F ||
           cp == 0x301C || cp == 0xFF5E;
}

// A letter whose run, repeated, counts as evidence of repeated characters.
inline bool IsEvidenceLetter(uint32_t cp) { return IsLetter(cp) && !IsProlongingMark(cp); }

// Marks a clean line never doubles, beside ideographs: the commas, the
// semicolon and the colon, and also the full stop, the exclamation and
// question marks and the curly quotes (Chinese never writes 。。 or ““).
inline bool IsNeverDoubledMark(uint32_t cp)
{
    return cp == 0xFF0C || cp == 0x3001 || cp == 0xFF1B || cp == 0xFF1A || cp == 0x3002 ||
           cp == 0xFF01 || cp == 0xFF1F || cp == 0x201C || cp == 0x201D;
}

// The brackets that open speech, 「 and 『, as code points.
inline bool IsSpeechOpenCodePoint(uint32_t cp)
{
    return cp < 0x10000 && IsSpeechOpen(char16_t(cp));
}

// A unit that carries the words of a line: a letter, a digit, or half of a
// surrogate pair. Everything else but spaces and line breaks counts as
// punctuation.
inline bool IsContentUnit(char16_t u)
{
    return IsHighSurrogate(u) || IsLowSurrogate(u) || IsLetter(u) || IsDigit(u);
}

// How much a content unit says: 2 for a wide (CJK, kana, Hangul, full-width)
// character, 1 for a narrow one; a surrogate pair counts 2 in all.
inline int32_t ContentWeight(char16_t u)
{
    if (IsLowSurrogate(u))
        return 0;
    return u >= 0x1100 ? 2 : 1;
}

// Where a name tag at the front of text[begin, end) ends, or -1 when the
// line does not begin with one. A name tag is a bracketed name (【Ren】,
// [Ren], 〔…〕, ［…］, 《…》, 〈…〉, 〖…〗, ＜…＞ with 1 to 24 units inside) or a
// name of 1 to 16 letters, digits and middle dots right before the speech
// (「 or 『, which stays outside the tag) or before a colon (in the tag). With
// repeats, a bracketed tag repeated as a block (【Ren】【Ren】) counts as one
// tag. Spaces after the tag belong to it.
int32_t NameTagEnd(const char16_t *text, int32_t begin, int32_t end, bool repeats);

#endif
