// The repairs of repeated text together, run until they settle.
#include "repeats/repeats.h"

#include "repeats/phrases_parts.h"

bool g_repair_cut = false;
bool g_repair_cut_ideographs = false;
int32_t g_repeats_budget_left = 0;

namespace {

// Each round that changes anything shortens the text; real texts settle in
// one or two.
enum { kMaxRounds = 6 };

char16_t g_original[kRepeatsMaxUnits + 1]; // the text as it came, for a cap reached

// The repairs that are on, in rounds until one changes nothing, drawing on
// *budget; *budget below zero when it ran out or the text did not settle.
int32_t Settle(char16_t *text, int32_t length, bool characters, bool phrases, int32_t *budget)
{
    // Each repair alone runs until it settles, so the round ends as soon as
    // the repair after the other one changed nothing. Every change makes
    // the text shorter.
    if (!phrases)
        return RepairCharactersWithin(text, length, budget);
    if (!characters)
        return phrases::RepairPhrasesWithin(text, length, budget);
    int32_t n = RepairCharactersWithin(text, length, budget);
    for (int32_t round = 0; round < kMaxRounds && *budget >= 0; round++) {
        int32_t before = n;
        n = phrases::RepairPhrasesWithin(text, n, budget);
        if (*budget < 0 || n == before)
            return n;
        before = n;
        n = RepairCharactersWithin(text, n, budget);
        if (*budget < 0 || n == before)
            return n;
    }
    *budget = -1;
    return n;
}

bool HasCutBreak(const char16_t *text, int32_t length)
{
    for (int32_t i = 0; i < length; i++) {
        if (IsRepairLineBreak(text[i]) && !IsLineBreakUnit(text[i]))
            return true;
    }
    return false;
}

int32_t Repair(char16_t *text, int32_t length, bool characters, bool phrases, bool cut,
               bool ideograph_breaks)
{
    if (text == nullptr || length <= 0 || length > kRepeatsMaxUnits || (!characters && !phrases))
        return length;
    for (int32_t i = 0; i < length; i++)
        g_original[i] = text[i];
    // One budget for all the rounds and both readings: the whole costs at
    // most a fixed multiple of the text's length.
    int32_t budget = phrases::kBudgetPerUnit * length + phrases::kBudgetBase;
    g_repair_cut = false;
    int32_t n = Settle(text, length, characters, phrases, &budget);
    // Then the lines as the break conversion will cut them (「 and 」 become
    // line breaks), so that the cleanup of the output finds nothing more.
    g_repair_cut = cut;
    g_repair_cut_ideographs = ideograph_breaks;
    if (budget >= 0 && cut && HasCutBreak(text, n))
        n = Settle(text, n, characters, phrases, &budget);
    g_repair_cut = false;
    g_repeats_budget_left = budget;
    if (budget >= 0)
        return n;
    // Still changing at the last round, or past the budget: the text as it
    // came, so that a second pass changes nothing either.
    for (int32_t i = 0; i < length; i++)
        text[i] = g_original[i];
    text[length] = 0;
    return length;
}

} // namespace

int32_t RepairRepeats(char16_t *text, int32_t length, bool characters, bool phrases)
{
    return Repair(text, length, characters, phrases, false, false);
}

int32_t RepairRepeatsAsCut(char16_t *text, int32_t length, bool characters, bool phrases,
                           bool ideograph_breaks)
{
    return Repair(text, length, characters, phrases, true, ideograph_breaks);
}
