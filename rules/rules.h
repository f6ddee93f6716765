// Pattern rules: the lines ";nubrik: remove /PATTERN/FLAGS",
// ";nubrik: replace /PATTERN/REPLACEMENT/FLAGS" and
// ";nubrik: drop /PATTERN/FLAGS" of "nubrik.cfg", compiled with PCRE2 so
// that PATTERN means what the same regular expression means in JavaScript,
// and run on a settled text in the order of the file.
//
// The rules belong to nubrik.cfg's record: every function here is called
// with its lock held (config/config.cpp at a load and a clear,
// pipeline/cleanup.cpp for a text).
//
// The room's files, and what each may use:
//   rules/translate.h    the pure half: a rule line's action, pattern,
//                        replacement and flags; a JavaScript pattern as
//                        PCRE2's, with its source map, or an error and its
//                        position. Uses text/ and rules/properties_table.h.
//   rules/properties_table.h  the property names JavaScript accepts and
//                        what case folding adds to each (written by
//                        scripts/rules-properties). Uses nothing.
//   rules/rules.h        the matcher: compiles translated rules with PCRE2
//                        and runs them on a text. Uses rules/translate.h,
//                        text/ (its limits too), platform/platform.h and
//                        PCRE2; nothing of config/ or striplist/.
#ifndef NUBRIK_RULES_H
#define NUBRIK_RULES_H

#include <cstdint>

// At most this many rules; a rule line past them is an error.
enum { kRuleMaximum = 256 };

// What RulesAddLine made of a segment.
enum RuleLineKind {
    kRuleLineNone = 0,             // no rule line: a comment, a switch, an entry
    kRuleLineAdded = 1,            // a rule, compiled and appended
    kRuleLineError = 2,            // a rule line that changes nothing; message says why
    kRuleLineAddedWithWarning = 3, // a rule, added; message holds a warning about it
};

// Reads one segment of the file (n units, its line end included). A rule
// line is ";nubrik:" in any case at the start, blanks (space, tab, U+3000)
// or none, the word remove, replace or drop in any case, blanks, then the
// slashes; a line of another word with no slash after it is not one. On an
// error, message receives a NUL-terminated reason (at most capacity units),
// for a pattern with the position a user counts: "missing closing
// parenthesis at character 14 of the pattern". A rule added with a warning
// (a replacement that writes \1 for $1) has the warning in message.
RuleLineKind RulesAddLine(const char16_t *segment, int32_t n, char16_t *message, int32_t capacity);

// Frees every rule and what PCRE2 holds for them.
void RulesClear();

// How many rules there are.
int32_t RulesCount();

// Runs every rule in order on text (NUL-terminated, in a buffer of capacity
// units, the NUL included). Returns false when a drop rule matched: the
// text is then not to be put out. A rule whose matching hits PCRE2's
// limits, or whose result would not fit the buffer, leaves the text as it
// found it; once the rules of this text have spent the time budget, the
// rest are skipped. Nothing is written past capacity, and a result is put
// back whole or not at all, so no surrogate pair is ever cut.
bool RulesApply(char16_t *text, int32_t capacity);

// The time budget of one text's rules, in microseconds.
enum { kRuleBudgetMicroseconds = 4000 };

#ifdef NUBRIK_TEST_ACCESSORS
// For tests: another budget (kRuleBudgetMicroseconds again with -1), and
// how many rules of the last text ran out of limits or budget.
void RulesSetBudgetForTest(int64_t microseconds);
int32_t RulesStoppedForTest();
#endif

#endif
