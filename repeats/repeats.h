// Repairs of text as text hooks often deliver it: every character sent
// several times, the whole line sent several times, typewriter snapshots.
// Each works in place on a NUL-terminated text and never makes it longer;
// a text it cannot read unambiguously is left exactly as it is.
//
// Both read the text as lines: stretches between line breaks (runs of CR,
// LF and U+0003, the units the pipeline and the games put between lines).
// Line breaks themselves are never changed by the character repair.
#ifndef NUBRIK_REPEATS_H
#define NUBRIK_REPEATS_H

#include <cstdint>

// The longest text the repairs look at: the settled text of the worker's
// accumulator. A longer text is left as it is.
enum { kRepeatsMaxUnits = 1599 };

// Every character of a line, or of one stretch of it, repeated k times in
// a row (k from 2 to 5): each run is divided by k. The stretch may leave
// out a name tag in front (kept) or up to three unrepeated characters of
// junk at the end (kept); a clean copy of the line in front of it is
// dropped. A single space between words inside the stretch stays.
// length is the number of units before the NUL; returns the new length
// (the NUL is moved too).
int32_t RepairRepeatedCharacters(char16_t *text, int32_t length);

// The line sent several times, a name tag repeated before its speech, a
// repeated line or block of lines, growing or shrinking snapshots and
// near-copies: the line once. Same contract as above. Lines are settled
// one by one, then joined, until nothing changes.
int32_t RepairRepeatedPhrases(char16_t *text, int32_t length);

// The repairs that are on, in order (characters, then phrases), repeated
// until a round changes nothing, so that running them again on the result
// changes nothing either (the phrases repair can leave a line the
// character repair then reads differently). The cleanup calls this one.
// Same contract as above.
int32_t RepairRepeats(char16_t *text, int32_t length, bool characters, bool phrases);

#endif
