// Repairs of text as text hooks often deliver it: every character sent
// several times, the whole line sent several times, typewriter snapshots.
// Each works in place on a NUL-terminated text and never makes it longer;
// a text it cannot read unambiguously is left exactly as it is.
#ifndef NUBRIK_REPEATS_H
#define NUBRIK_REPEATS_H

#include <cstdint>

// Every character of the text, or of one stretch of it, repeated k times in
// a row (k from 2 to 5): each run is divided by k. length is the number of
// units before the NUL; returns the new length (the NUL is moved too).
int32_t RepairRepeatedCharacters(char16_t *text, int32_t length);

// The line sent several times, a name tag repeated before its speech, a
// repeated first line, growing or shrinking snapshots and near-copies: the
// line once. Same contract as above.
int32_t RepairRepeatedPhrases(char16_t *text, int32_t length);

#endif
