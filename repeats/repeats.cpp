// The repairs of repeated text together, run until they settle.
#include "repeats/repeats.h"

#include "repeats/phrases_parts.h"

namespace {

// Each round that changes anything shortens the text; real texts settle in
// one or two.
enum { kMaxRounds = 6 };

char16_t g_original[kRepeatsMaxUnits + 1]; // the text as it came, for a cap reached

} // namespace

int32_t RepairRepeats(char16_t *text, int32_t length, bool characters, bool phrases)
{
    if (text == nullptr || length <= 0 || length > kRepeatsMaxUnits || (!characters && !phrases))
        return length;
    // Each repair alone runs until it settles, so the round ends as soon as
    // the repair after the other one changed nothing. Every change makes
    // the text shorter.
    if (!characters || !phrases)
        return characters ? RepairRepeatedCharacters(text, length)
                          : RepairRepeatedPhrases(text, length);
    for (int32_t i = 0; i < length; i++)
        g_original[i] = text[i];
    // One budget for all the rounds, as for one phrase repair: the whole
    // costs at most a fixed multiple of the text's length. Each character
    // repair is charged its length.
    int32_t budget = phrases::kBudgetPerUnit * length + phrases::kBudgetBase - length;
    int32_t n = RepairRepeatedCharacters(text, length);
    for (int32_t round = 0; round < kMaxRounds && budget >= 0; round++) {
        int32_t before = n;
        n = phrases::RepairPhrasesWithin(text, n, &budget);
        if (budget < 0)
            break;
        if (n == before)
            return n;
        before = n;
        budget -= n;
        n = RepairRepeatedCharacters(text, n);
        if (n == before)
            return n;
    }
    // Still changing at the last round, or past the budget: the text as it
    // came, so that a second pass changes nothing either.
    for (int32_t i = 0; i < length; i++)
        text[i] = g_original[i];
    text[length] = 0;
    return length;
}
