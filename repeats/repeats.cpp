// The repairs of repeated text together, run until they settle.
#include "repeats/repeats.h"

namespace {

// Each round that changes anything shortens the text; real texts settle in
// one or two.
enum { kMaxRounds = 6 };

} // namespace

int32_t RepairRepeats(char16_t *text, int32_t length, bool characters, bool phrases)
{
    if (text == nullptr || length <= 0 || length > kRepeatsMaxUnits)
        return length;
    // Each repair alone runs until it settles, so the round ends as soon as
    // the repair after the other one changed nothing. Every change makes
    // the text shorter.
    if (!characters || !phrases)
        return characters ? RepairRepeatedCharacters(text, length)
                          : RepairRepeatedPhrases(text, length);
    length = RepairRepeatedCharacters(text, length);
    for (int32_t round = 0; round < kMaxRounds; round++) {
        int32_t before = length;
        length = RepairRepeatedPhrases(text, length);
        if (length == before)
            break;
        before = length;
        length = RepairRepeatedCharacters(text, length);
        if (length == before)
            break;
    }
    return length;
}
