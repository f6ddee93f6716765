// UTF-8 as the WHATWG Encoding Standard decodes it: a byte sequence that
// cannot continue is one error (its maximal subpart), and the byte that
// broke it is read again as the start of what follows. Utf8Step is that
// decoder's one step; Utf8Valid checks a whole buffer with it.
#ifndef NUBRIK_TEXT_UTF8_H
#define NUBRIK_TEXT_UTF8_H

#include <cstdint>

// Where a decoder stands between two bytes. Zero-initialised is the start.
struct Utf8State {
    uint32_t code_point; // the bits read so far of the sequence under way
    uint8_t needed;      // continuation bytes still to come (0: between code points)
    uint8_t lower;       // the range the next continuation byte must fall in
    uint8_t upper;
};
inline void Utf8Reset(Utf8State *state) { *state = Utf8State{0, 0, 0x80, 0xBF}; }

// What a step gives, besides a code point (0 to 0x10FFFF).
enum {
    kUtf8More = -1,      // within a sequence: feed the next byte
    kUtf8Error = -2,     // an error (U+FFFD); the byte was taken
    kUtf8ErrorAgain = -3 // an error (U+FFFD) before this byte: feed it again
};
int32_t Utf8Step(Utf8State *state, uint8_t byte);

// Whether the end of the input may come now: false within a sequence (the
// decoder gives one more U+FFFD there).
inline bool Utf8AtBoundary(const Utf8State *state) { return state->needed == 0; }

// Whether the n bytes are well-formed UTF-8 as a whole.
bool Utf8Valid(const unsigned char *bytes, int32_t n);

#endif
