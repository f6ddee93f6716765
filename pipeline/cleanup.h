// The cleanup of settled text: repairs, strip pass, break conversion,
// clipboard copy.
#ifndef NUBRIK_CLEANUP_H
#define NUBRIK_CLEANUP_H

#include <cstdint>

#include "text/characters.h"

// The converted text of a settled text of at most 1599 units can need
// 2 * 1599 units plus its NUL when every unit is a break character.
enum { kWorkingCopyCapacity = 3200 };

// The units that become CR LF: IsBreakCharacter (text/characters.h).

// Converts count units of text into out (capacity units, NUL included):
// break characters become CR LF, everything else is copied; with
// ideograph_breaks false, U+808C and U+808D (the ideographs among the break
// characters) are copied too. Stops early rather than write past capacity.
// Returns the position of the first unit that was copied unchanged and is
// neither CR nor LF, or -1 when there is none; *out_length receives the
// converted length before the NUL.
int32_t ConvertBreaks(const char16_t *text, int32_t count, char16_t *out, int32_t capacity,
                      int32_t *out_length, bool ideograph_breaks);

// Strips, converts and puts the output on the clipboard; leaves the
// clipboard alone when nothing but line breaks remains. text is writable,
// NUL-terminated, at most 1599 units, in a buffer of kAccumulatorCapacity
// units (the pattern rules may make it longer, within that buffer). After
// the strip pass the rules of the list run (rules/rules.h) on the text
// without the line breaks in front of it; a drop rule that matches ends
// the cleanup there, with nothing written. The switches of the strip list add,
// in this order: the repairs of repeated characters and of repeated
// phrases before the strip pass (so entries match the repaired text), and
// after the conversion the comparison of the output with the last text
// written (repeated-texts); no-ideograph-breaks leaves U+808C and U+808D
// to the conversion as they are. With none on, the output is exactly the
// above.
// With websocket the same output also goes to the WebSocket clients, and
// with no-clipboard to them alone, while the server takes texts.
void Cleanup(char16_t *text);

#endif
