// Character classes and name tags for the repairs of repeated text.
#include "repeats/units.h"

namespace {

// Both limits count UTF-16 units, so a character written as a surrogate pair uses up two.
enum {
    kMaxBracketedTagUnits = 24, // inside the brackets
    kMaxNameUnits = 16,         // a bare name before its speech
};

const int32_t kTagKinds = 8;
// Entry b here pairs with entry b of kTagClose, so a new kind goes at the same index in both
// tables and raises kTagKinds.
const char16_t kTagOpen[kTagKinds] = {0x3010, 0x3014, 0xFF3B, u'[', 0x300A, 0x3008, 0x3016, 0xFF1C};
const char16_t kTagClose[kTagKinds] = {0x3011, 0x3015, 0xFF3D, u']',
                                       0x300B, 0x3009, 0x3017, 0xFF1E};

bool IsNameUnit(char16_t u)
{
    return IsContentUnit(u) || u == 0x30FB || u == 0xFF65 || u == 0x00B7;
}

int32_t SkipSpaces(const char16_t *text, int32_t at, int32_t end)
{
    while (at < end && IsBlankUnit(text[at]))
        at++;
    return at;
}

bool SameUnits(const char16_t *a, const char16_t *b, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

} // namespace

bool IsLetter(uint32_t c)
{
    // The common ranges first: ASCII, then kana and the ideographs.
    if (c < 0x80)
        return (c | 0x20) >= u'a' && (c | 0x20) <= u'z';
    if (c >= 0x3041 && c <= 0x9FFF) {
        // Leaves out U+3097 to U+309C, U+30A0 and the middle dot U+30FB, which IsNameUnit has to
        // let in by itself.
        if (c <= 0x30FF) // hiragana, katakana, long vowel and iteration marks
            return c <= 0x3096 || (c >= 0x309D && c != 0x30A0 && c != 0x30FB);
        // Rejects U+3100 to U+33FF and U+4DC0 to U+4DFF, the gaps between kana, extension A and
        // the unified ideographs.
        return c >= 0x3400 && (c <= 0x4DBF || c >= 0x4E00);
    }
    if (c >= 0xC0 && c <= 0x24F)
        return c != 0xD7 && c != 0xF7;
    if (c >= 0x370 && c <= 0x52F) // Greek, Cyrillic
        return c != 0x37E && c != 0x387;
    if (c >= 0x1100 && c <= 0x11FF) // Hangul jamo
        return true;
    // Both lie below U+3041, so the kana and ideograph branch above never sees them.
    if (c == 0x3005 || c == 0x3006) // 々 〆
        return true;
    if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF))
        return true;
    if ((c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) ||
        (c >= 0xFF66 && c <= 0xFF9F))
        return true;
    return c >= 0x20000 && c <= 0x3FFFF;
}

// The first unit picks the path: an opening bracket commits to the bracketed form, anything else
// is tried as a bare name.
int32_t NameTagEnd(const char16_t *text, int32_t begin, int32_t end, bool repeats)
{
    if (begin >= end)
        return -1;
    char16_t first = text[begin];
    for (int32_t b = 0; b < kTagKinds; b++) {
        if (first != kTagOpen[b])
            continue;
        // The last index where the closing bracket may stand: with begin 0 that is 25, leaving
        // indices 1 to 24 for the name.
        int32_t limit = begin + 1 + kMaxBracketedTagUnits;
        if (limit > end - 1)
            limit = end - 1;
        for (int32_t i = begin + 1; i <= limit; i++) {
            char16_t u = text[i];
            if (u == kTagClose[b]) {
                if (i == begin + 1)
                    return -1;
                int32_t tag_end = i + 1;
                int32_t units = tag_end - begin;
                // Copies must touch: 【Ren】【Ren】 moves tag_end from 5 to 10, while a space between
                // them ends the run. The length test comes first and keeps SameUnits inside end.
                while (repeats && tag_end + units <= end &&
                       SameUnits(text + begin, text + tag_end, units))
                    tag_end += units;
                return SkipSpaces(text, tag_end, end);
            }
            if (u == kTagOpen[b] || IsSpeechOpen(u) || IsLineBreakUnit(u))
                return -1;
        }
        // An opening bracket without its partner in reach is not retried as a bare name.
        return -1;
    }

    // One index beyond the longest name, since the speech bracket or colon may follow 16 name
    // units.
    int32_t limit = begin + kMaxNameUnits;
    if (limit > end - 1)
        limit = end - 1;
    for (int32_t i = begin; i <= limit; i++) {
        char16_t u = text[i];
        if (IsSpeechOpen(u))
            return i == begin ? -1 : i;
        if (u == 0xFF1A || u == u':') {
            if (i == begin)
                return -1;
            return SkipSpaces(text, i + 1, end);
        }
        if (!IsNameUnit(u))
            return -1;
    }
    return -1;
}
