// UTF-8 to and from UTF-16 units, with one policy for bad bytes wherever
// nubrik reads or writes UTF-8 (nubrik.cfg, nubrik-check's texts and
// output): the WHATWG Encoding Standard's. Each bad sequence is its
// "maximal subpart", the longest start of a valid sequence (or a byte that
// begins none), and gives one U+FFFD; the byte that cannot continue a
// sequence begins the next one. Overlong forms, encoded surrogates and code
// points above U+10FFFF are bad. A lone surrogate unit encodes as U+FFFD.
#ifndef NUBRIK_TEXT_UTF8_H
#define NUBRIK_TEXT_UTF8_H

#include <cstdint>

// A sequence under way: the bits gathered so far, how many continuation
// bytes are still to come (0 between sequences) and the range the next one
// must lie in.
struct Utf8DecodeState {
    uint32_t code;
    int32_t needed;
    unsigned char lower;
    unsigned char upper;
};

enum Utf8DecodeStep {
    kUtf8DecodeMore,      // the byte is taken; the sequence goes on
    kUtf8DecodeDone,      // the byte is taken; *code holds the code point
    kUtf8DecodeBad,       // the byte is taken; it is a bad sequence by itself
    kUtf8DecodeBadBefore, // the byte is not taken: the sequence before it is bad
};

// One byte through the decoder (a zeroed state to begin). After
// kUtf8DecodeBadBefore the same byte is fed again. A sequence still under
// way at the end of the bytes (needed != 0) is one bad sequence.
Utf8DecodeStep Utf8DecodeFeed(Utf8DecodeState *s, unsigned char byte, uint32_t *code);

// Units from n bytes of UTF-8: a code point above U+FFFF gives a surrogate
// pair, each bad sequence U+FFFD. Writes at most capacity units, never a
// pair cut in two, and stops there; returns the units written. *first_bad
// (when not null) receives the offset of the first byte of the first bad
// sequence, -1 when there is none.
int32_t Utf8DecodeUnits(const unsigned char *bytes, int32_t n, char16_t *units, int32_t capacity,
                        int32_t *first_bad);

// Whether the n bytes are well-formed UTF-8 as a whole (no bad sequence,
// none cut short at the end).
bool Utf8Valid(const unsigned char *bytes, int32_t n);

// UTF-8 from n units: a surrogate pair gives one four-byte sequence, a lone
// surrogate U+FFFD (EF BF BD). Writes at most capacity bytes, never a
// sequence cut in two, and stops there; returns the bytes written.
int32_t Utf8EncodeUnits(const char16_t *units, int32_t n, unsigned char *bytes, int32_t capacity);

#endif
