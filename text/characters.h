// The characters nubrik gives a meaning of its own, by name: the break
// characters the cleanup turns into CR LF, the brackets of speech, and the
// blanks between words. Every room looks them up here.
#ifndef NUBRIK_TEXT_CHARACTERS_H
#define NUBRIK_TEXT_CHARACTERS_H

#include <cstdint>

enum : char16_t {
    kEndOfText = 0x0003,          // a game's line separator, a break character
    kCornerOpen = 0x300C,         // 「, opens speech, a break character
    kCornerClose = 0x300D,        // 」, closes it, a break character
    kWhiteCornerOpen = 0x300E,    // 『, opens speech (quoted within speech)
    kWhiteCornerClose = 0x300F,   // 』
    kIdeographSkin = 0x808C,      // 肌, a break character unless no-ideograph-breaks
    kIdeographSkinOther = 0x808D, // 肍, the same
    kIdeographicSpace = 0x3000,   // the full-width space
};

// The five units the cleanup turns into CR LF.
inline bool IsBreakCharacter(char16_t u)
{
    return u == kEndOfText || u == kCornerOpen || u == kCornerClose || u == kIdeographSkin ||
           u == kIdeographSkinOther;
}

// The two ideographs among them, which no-ideograph-breaks leaves as they are.
inline bool IsIdeographBreak(char16_t u) { return u == kIdeographSkin || u == kIdeographSkinOther; }

// CR, LF and U+0003: the units between lines.
inline bool IsLineBreakUnit(char16_t u) { return u == u'\r' || u == u'\n' || u == kEndOfText; }

// Space, tab and the ideographic space: what stands between words, copies
// and the words of a ";nubrik:" line.
inline bool IsBlankUnit(char16_t u) { return u == u' ' || u == u'\t' || u == kIdeographicSpace; }

// The brackets that open speech, 「 and 『, and the one that closes each.
inline bool IsSpeechOpen(char16_t u) { return u == kCornerOpen || u == kWhiteCornerOpen; }
inline char16_t SpeechCloseOf(char16_t open)
{
    return open == kCornerOpen ? char16_t(kCornerClose) : char16_t(kWhiteCornerClose);
}

#endif
