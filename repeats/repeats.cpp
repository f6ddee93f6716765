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
    for (int32_t round = 0; round < kMaxRounds; round++) {
        int32_t before = length;
        if (characters)
            length = RepairRepeatedCharacters(text, length);
        if (phrases)
            length = RepairRepeatedPhrases(text, length);
        if (length == before)
            break;
    }
    return length;
}
