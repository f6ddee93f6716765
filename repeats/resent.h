// Resent texts: a text the clipboard already holds is not put there again,
// and the page so far sent again with a new line gives the new line alone.
//
// The cleanup asks ResentSelect which units of its output to write and
// tells ResentWritten once a write succeeded. Everything here runs on the
// worker, apart from the reset at the first Init, before the worker starts.
#ifndef NUBRIK_RESENT_H
#define NUBRIK_RESENT_H

#include <cstdint>

// The last text holds any output of the cleanup: at most 3199 units.
enum { kResentCapacity = 3200 };

// The last text cuts a new one only when it has at least this many units
// before its line breaks at the end. Replies and exclamations (はい, うん,
// そうか……, ありがとう, ごめんなさい。) stay below it, and a new line may
// begin with one of them by chance; a page of even one line of dialogue
// mostly reaches it.
enum { kResentMinimumCut = 10 };

// Forgets the last text.
void ResentReset();

// Which part of output (n >= 1 units) goes on the clipboard, given the
// clipboard's sequence number now. Returns the number of units from
// *from; 0 when nothing is to be written.
//   - While the clipboard still holds the last write (its number is the one
//     that write left), an output equal to the last text gives nothing, and
//     one that begins with the last text, continues at a line break and is
//     longer gives its new part less the line breaks in front of it
//     (nothing when only line breaks were added). The cut needs a last
//     text of kResentMinimumCut units.
//   - Otherwise the output goes whole; also when sequence_now is 0, which
//     stands for a number that could not be read: no one can tell then
//     whether the clipboard still holds the last write.
int32_t ResentSelect(const char16_t *output, int32_t n, uint32_t sequence_now, int32_t *from);

// After the part that ResentSelect chose was put on the clipboard: output
// (all n units, not only the part) becomes the last text, so that a page
// that grows line by line gives each new line in turn, and sequence, read
// right after the write, is the number it left.
void ResentWritten(const char16_t *output, int32_t n, uint32_t sequence);

#endif
