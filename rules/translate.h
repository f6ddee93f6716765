// The pure half of the pattern rules: what a rule line says, and what its
// JavaScript pattern is in PCRE2's syntax. Nothing here keeps state,
// allocates or calls PCRE2; rules/rules.cpp compiles what it gives.
#ifndef NUBRIK_RULES_TRANSLATE_H
#define NUBRIK_RULES_TRANSLATE_H

#include <cstdint>

enum RuleAction { kRuleRemove, kRuleReplace, kRuleDrop };

// The flags after the last slash (g and u are accepted and change nothing).
enum {
    kRuleFlagIgnoreCase = 1, // i
    kRuleFlagMultiline = 2,  // m
    kRuleFlagDotAll = 4,     // s
    // Not a flag of the line: TranslatePattern's pattern for a text whose
    // lone surrogates (which PCRE2's UTF mode cannot hold) the matcher has
    // turned into the placeholders below, each one character.
    kPatternForPlaceholders = 8,
};

// A lone surrogate U+D800 + k stands for U+10F000 + k (private use, as
// far from any text as a code point can be) in a text matched with a
// pattern translated for placeholders.
enum : uint32_t { kPlaceholderFirst = 0x10F000, kPlaceholderLast = 0x10F7FF };

// What ParseRuleLine made of a segment.
enum RuleLineParse {
    kRuleLineNotARule, // a comment, a switch, an entry
    kRuleLineParsed,   // a rule: action, pattern, replacement and flags
    kRuleLineBad,      // a rule line that is wrong: message says why
};

// A parsed rule line: the pattern and the replacement as unit ranges of the
// segment, as written between the slashes (the replacement only for
// replace). On kRuleLineBad, message is an ASCII reason.
struct RuleLine {
    RuleAction action;
    int32_t pattern_from;
    int32_t pattern_length;
    int32_t replacement_from;
    int32_t replacement_length;
    uint32_t flags;
    const char *message;
    char flag[2];    // the unknown flag, an ASCII character or '?'
    bool slash_hint; // with it, a / after the flags: the pattern ended early
};

// Reads one segment of the file (n units, its line end included). A rule
// line is ";nubrik:" in any case at the start, blanks (space, tab, U+3000)
// or none, the word remove, replace or drop in any case, blanks, then the
// slashes; a line of another word with no slash after it is not one. A
// line longer than a segment never gets here: the cfg reader refuses it.
RuleLineParse ParseRuleLine(const char16_t *segment, int32_t n, RuleLine *line);

// A translated pattern: PCRE2's pattern (UTF-16, for PCRE2_UTF), and for
// each of its units the unit of the pattern as written that it came from.
enum {
    kTranslatedCapacity = 32768,
    kGroupNameMaximum = 64,          // named groups in one pattern
    kGroupNameUnits = 1024,          // the units of their names together
    kQuantifierBoundMaximum = 65535, // PCRE2's largest {n,m}
    kGroupMaximum = 1024,            // capturing groups in one pattern
    kMarkCapacity = 1024,            // pattern units a repetition may be marked at
};

struct PatternTranslation {
    char16_t units[kTranslatedCapacity];
    int32_t from[kTranslatedCapacity + 1]; // the source map
    int32_t n;
    uint32_t groups; // capturing groups of the pattern
    // Group k of the pattern is group group_of[k] of the translation, which
    // has pcre2_groups (the pattern's and the markers of repetitions that
    // may not match nothing: rules/rules.cpp's callout reads them).
    uint32_t group_of[kGroupMaximum + 1];
    uint32_t pcre2_groups;
    // The named groups: name i is names[name_at[i]] .. (name_length[i]
    // units), decoded (a \u escape in a name is its character), group
    // name_group[i]. PCRE2 sees only numbered groups.
    char16_t names[kGroupNameUnits];
    int32_t name_at[kGroupNameMaximum];
    int32_t name_length[kGroupNameMaximum];
    uint32_t name_group[kGroupNameMaximum];
    int32_t name_count;
    // On an error: an ASCII reason and the unit of the written pattern;
    // needs_placeholders when the reason is a lone surrogate, which only
    // the translation for placeholders holds.
    const char *error;
    int32_t error_at;
    bool needs_placeholders;
    // The translation's own: the numbers of the pass before, and where a
    // repetition is marked.
    uint32_t group_ref[kGroupMaximum + 1];
    uint8_t marked[kMarkCapacity];
};

// Whether a code point may start (start) or continue a group name beyond
// the ASCII ones, as JavaScript's ID_Start and ID_Continue say; null
// accepts every non-ASCII letter-like code point.
typedef bool (*IdentifierTest)(uint32_t cp, bool start);

// Translates a JavaScript pattern (p, n units, as written between the
// slashes) under the rule's flags, as JavaScript's RegExp reads it with the
// u flag. False with t->error and t->error_at for what JavaScript refuses
// (or what nubrik cannot match the same way).
bool TranslatePattern(const char16_t *p, int32_t n, uint32_t flags, IdentifierTest identifier,
                      PatternTranslation *t);

// The position a user counts for unit `at` of p: 1 for the first character,
// a surrogate pair counted once.
int32_t PatternCharacterNumber(const char16_t *p, int32_t n, int32_t at);

// Whether a replacement holds \1 to \9 (Python's way of writing $1); *at
// receives the unit of its backslash.
bool ReplacementHasBackslashDigit(const char16_t *r, int32_t n, int32_t *at);

#endif
