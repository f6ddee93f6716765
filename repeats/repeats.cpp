// The repairs of repeated text together, run until they settle.
#include "repeats/repeats.h"

#include "repeats/phrases_parts.h"

bool g_repair_cut = false;
bool g_repair_cut_ideographs = false;

namespace {

// Each round that changes anything shortens the text; real texts settle in
// one or two.
enum { kMaxRounds = 6 };

char16_t g_original[kRepeatsMaxUnits + 1]; // the text as it came, for a cap reached
int32_t g_repair_cost = 0;                 // budget units the last call charged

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

// The budget of a reading: a fixed multiple of the units of its lines and
// of its lines (every loop over lines charges each line too), the line
// breaks left out, so that the text read as the conversion cuts it and the
// converted text (where 「 is CR LF) have the same.
int32_t Budget(const char16_t *text, int32_t length)
{
    int32_t units = 0;
    for (int32_t i = 0; i < length; i++) {
        bool line_break = IsRepairLineBreak(text[i]);
        units += line_break ? 0 : 1;
        if (!line_break && (i == 0 || IsRepairLineBreak(text[i - 1])))
            units++;
    }
    return phrases::kBudgetPerUnit * units + phrases::kBudgetBase;
}

void Restore(char16_t *text, int32_t length)
{
    for (int32_t i = 0; i < length; i++)
        text[i] = g_original[i];
    text[length] = 0;
}

// Settle with *budget, adding what it spent to the cost of the call (all of
// it when it ran out).
int32_t SettleCharged(char16_t *text, int32_t length, bool characters, bool phrases,
                      int32_t *budget)
{
    int32_t start = *budget;
    int32_t n = Settle(text, length, characters, phrases, budget);
    g_repair_cost += *budget < 0 ? start : start - *budget;
    return n;
}

int32_t Repair(char16_t *text, int32_t length, bool characters, bool phrases, bool cut,
               bool ideograph_breaks)
{
    g_repair_cost = 0;
    if (text == nullptr || length <= 0 || length > kRepeatsMaxUnits || (!characters && !phrases))
        return length;
    for (int32_t i = 0; i < length; i++)
        g_original[i] = text[i];
    // One budget for all the rounds of both readings: the whole costs at
    // most a fixed multiple of the text's length. Still changing at the
    // last round, or past the budget: the text as it came, so that a
    // second pass changes nothing either.
    g_repair_cut = false;
    g_repair_cut_ideographs = ideograph_breaks;
    int32_t budget = Budget(text, length);
    int32_t n = SettleCharged(text, length, characters, phrases, &budget);
    bool from_original = budget < 0 || n == length; // every change shortens
    if (budget < 0) {
        Restore(text, length);
        n = length;
    }
    if (!cut)
        return n;
    // Then the lines as the break conversion will cut them (「 and 」 become
    // line breaks), so that the cleanup of the output, which reads them so,
    // finds nothing more: it would read the result again at the cost of its
    // last round, within the budget it has (counted over the units of the
    // lines and the lines, the same for both). Past the budget, the same
    // reading of the text as it came with the budget that cleanup would
    // have for it; past that too, the text as it came, which that cleanup
    // then leaves as it is.
    g_repair_cut = true;
    if (HasCutBreak(text, n)) {
        int32_t cut_total = Budget(g_original, length);
        if (budget < 0)
            budget = cut_total; // the text as it came, nothing spent on it
        // Unless this reading starts from the text as it came with that
        // whole budget, the cleanup of the output would read otherwise.
        bool again = !from_original || budget < cut_total;
        n = SettleCharged(text, n, characters, phrases, &budget);
        if (budget < 0) {
            Restore(text, length);
            n = length;
            if (again) {
                budget = cut_total;
                n = SettleCharged(text, length, characters, phrases, &budget);
                if (budget < 0) {
                    Restore(text, length);
                    n = length;
                }
            }
        }
    }
    g_repair_cut = false;
    return n;
}

} // namespace

int32_t RepairRepeats(char16_t *text, int32_t length, bool characters, bool phrases)
{
    return Repair(text, length, characters, phrases, false, false);
}

int32_t RepairRepeatsLastCost() { return g_repair_cost; }

int32_t RepairRepeatsAsCut(char16_t *text, int32_t length, bool characters, bool phrases,
                           bool ideograph_breaks)
{
    return Repair(text, length, characters, phrases, true, ideograph_breaks);
}
