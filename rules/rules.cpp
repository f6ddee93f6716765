// Pattern rules: parsing the rule lines, translating JavaScript's pattern
// syntax to PCRE2's where the two differ, and running the rules on a text.
//
// Compiled code, match data and PCRE2's contexts are made at a load and
// freed at a clear, all under the strip-list lock, so a text's rules never
// allocate (PCRE2 keeps its backtracking memory in the match data).
#include "rules/rules.h"

#include <pcre2.h>

#include "pipeline/limits.h"
#include "platform/platform.h"
#include "text/words.h"

namespace {

enum RuleAction { kRemove, kReplace, kDrop };

struct Rule {
    pcre2_code *code;         // for valid UTF-16, matched without PCRE2's check
    pcre2_code *code_invalid; // the same with PCRE2_MATCH_INVALID_UTF, for lone surrogates
    RuleAction action;
    char16_t *replacement; // own copy as written between the slashes, null when none
    int32_t replacement_length;
    uint32_t groups; // capturing groups of the pattern
    bool has_names;  // whether any group is named
};

// PCRE2's limits for one match call: backtracking steps, nesting depth and
// backtracking memory (KiB). A call that hits one fails as no match would,
// and its rule leaves the text alone.
enum {
    kMatchLimit = 200000,
    kDepthLimit = 2000,
    kHeapLimitKib = 1024,
};

// A translated pattern: JavaScript's \s and . grow into classes; past this
// the line is an error.
enum { kTranslatedCapacity = 8192 };

} // namespace

static Rule g_rules[kRuleMaximum];
static int32_t g_rule_count;
static pcre2_general_context *g_general;
static pcre2_compile_context *g_compile;
static pcre2_match_context *g_match_context;
// One match data for all rules (they run one after the other under the
// lock), with room for the groups of the rule that has the most; PCRE2
// keeps its backtracking memory in it, so that memory exists once.
static pcre2_match_data *g_match;
static uint32_t g_match_pairs;
static int64_t g_budget = kRuleBudgetMicroseconds;
static int32_t g_stopped; // rules of the last text stopped by limits or budget

static void *RulesAlloc(PCRE2_SIZE bytes, void *) { return PlatformAlloc(bytes); }
static void RulesFree(void *block, void *) { PlatformFree(block); }

void RulesClear()
{
    for (int32_t i = 0; i < g_rule_count; i++) {
        pcre2_code_free(g_rules[i].code);
        pcre2_code_free(g_rules[i].code_invalid);
        PlatformFree(g_rules[i].replacement);
        g_rules[i] = Rule{};
    }
    g_rule_count = 0;
    pcre2_match_data_free(g_match);
    g_match = nullptr;
    g_match_pairs = 0;
    pcre2_match_context_free(g_match_context);
    pcre2_compile_context_free(g_compile);
    pcre2_general_context_free(g_general);
    g_match_context = nullptr;
    g_compile = nullptr;
    g_general = nullptr;
}

int32_t RulesCount() { return g_rule_count; }

// Writes ASCII text, then an optional number, into message.
static void Say(char16_t *message, int32_t capacity, const char *text, int32_t number = -1)
{
    int32_t w = 0;
    for (; *text != 0 && w < capacity - 1; text++)
        message[w++] = char16_t(*text);
    if (number >= 0) {
        char digits[12];
        int32_t d = 0;
        do {
            digits[d++] = char('0' + number % 10);
            number /= 10;
        } while (number > 0);
        while (d > 0 && w < capacity - 1)
            message[w++] = char16_t(digits[--d]);
    }
    if (capacity > 0)
        message[w] = 0;
}

static bool IsAsciiLetter(char16_t u)
{
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}
static bool IsHex(char16_t u)
{
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}
static uint32_t HexValue(char16_t u)
{
    return u <= u'9' ? uint32_t(u - u'0') : uint32_t(AsciiLower(u) - u'a' + 10);
}

// The value of \uHHHH at p[i] (the backslash), or -1.
static int32_t FourHex(const char16_t *p, int32_t n, int32_t i)
{
    if (i + 6 > n || p[i] != u'\\' || p[i + 1] != u'u')
        return -1;
    uint32_t v = 0;
    for (int32_t k = i + 2; k < i + 6; k++) {
        if (!IsHex(p[k]))
            return -1;
        v = v * 16 + HexValue(p[k]);
    }
    return int32_t(v);
}

// The translated pattern and, for each of its units, the unit of the
// written pattern it came from, to give PCRE2's error positions in the
// user's terms.
struct Translation {
    char16_t units[kTranslatedCapacity];
    int32_t from[kTranslatedCapacity + 1];
    int32_t n;
    bool overflow;
};

static void Emit(Translation *t, const char *ascii, int32_t source)
{
    for (; *ascii != 0; ascii++) {
        if (t->n == kTranslatedCapacity) {
            t->overflow = true;
            return;
        }
        t->from[t->n] = source;
        t->units[t->n++] = char16_t(*ascii);
    }
}

static void EmitUnit(Translation *t, char16_t unit, int32_t source)
{
    if (t->n == kTranslatedCapacity) {
        t->overflow = true;
        return;
    }
    t->from[t->n] = source;
    t->units[t->n++] = unit;
}

static void EmitHex(Translation *t, uint32_t value, int32_t source)
{
    char text[16] = "\\x{";
    int32_t w = 3;
    char digits[8];
    int32_t d = 0;
    do {
        digits[d++] = "0123456789ABCDEF"[value % 16];
        value /= 16;
    } while (value > 0);
    while (d > 0)
        text[w++] = digits[--d];
    text[w++] = '}';
    text[w] = 0;
    // \x{...} is not PCRE2's under ALT_BSUX: \u{...} is.
    text[1] = 'u';
    Emit(t, text, source);
}

// JavaScript's \s: the Unicode spaces and line terminators, U+FEFF too.
static const char kSpaces[] = "\\p{Xsp}\\u{FEFF}";

// Translates a JavaScript pattern to PCRE2's syntax where they differ:
// \s and \S (Unicode spaces, as PCRE2's own stay ASCII without UCP), . (no
// line terminator), \v, a surrogate pair written as two \u escapes, the
// General_Category= prefix, [ inside a class, and the letter escapes that
// JavaScript takes as the letter itself and PCRE2 as something else.
static void Translate(const char16_t *p, int32_t n, bool dot_all, Translation *t)
{
    t->n = 0;
    t->overflow = false;
    bool in_class = false;
    int32_t i = 0;
    while (i < n) {
        char16_t c = p[i];
        if (c == u'\\' && i + 1 < n) {
            char16_t d = p[i + 1];
            int32_t high = FourHex(p, n, i);
            int32_t low = FourHex(p, n, i + 6);
            if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                EmitHex(t, 0x10000 + (uint32_t(high - 0xD800) << 10) + uint32_t(low - 0xDC00), i);
                i += 12;
                continue;
            }
            switch (d) {
            case u's':
                Emit(t, in_class ? kSpaces : "[\\p{Xsp}\\u{FEFF}]", i);
                break;
            case u'S':
                Emit(t, in_class ? "\\P{Xsp}" : "[^\\p{Xsp}\\u{FEFF}]", i);
                break;
            case u'v':
                Emit(t, "\\x0B", i);
                break;
            case u'p':
            case u'P': {
                // \p{General_Category=Lu} and \p{gc=Lu} are PCRE2's \p{Lu}.
                EmitUnit(t, u'\\', i);
                EmitUnit(t, d, i + 1);
                int32_t at = i + 2;
                if (at < n && p[at] == u'{') {
                    EmitUnit(t, u'{', at);
                    at++;
                    int32_t eq = at;
                    while (eq < n && p[eq] != u'=' && p[eq] != u'}')
                        eq++;
                    if (eq < n && p[eq] == u'=' &&
                        (SameWord(p, at, eq, "general_category") || SameWord(p, at, eq, "gc")))
                        at = eq + 1;
                }
                i = at;
                continue;
            }
            case u'b':
            case u'B':
            case u'd':
            case u'D':
            case u'w':
            case u'W':
            case u't':
            case u'n':
            case u'f':
            case u'r':
            case u'x':
            case u'u':
            case u'c':
            case u'k':
                EmitUnit(t, c, i);
                EmitUnit(t, d, i + 1);
                break;
            default:
                if (IsAsciiLetter(d)) // an identity escape in JavaScript
                    EmitUnit(t, d, i + 1);
                else {
                    EmitUnit(t, c, i);
                    EmitUnit(t, d, i + 1);
                }
                break;
            }
            i += 2;
            continue;
        }
        if (in_class) {
            if (c == u']')
                in_class = false;
            if (c == u'[')
                Emit(t, "\\[", i); // never a POSIX class as in PCRE2
            else
                EmitUnit(t, c, i);
            i++;
            continue;
        }
        if (c == u'[') {
            in_class = true;
            EmitUnit(t, c, i);
            i++;
            if (i < n && p[i] == u'^') {
                EmitUnit(t, p[i], i);
                i++;
            }
            continue;
        }
        if (c == u'.' && !dot_all) {
            Emit(t, "[^\\n\\r\\u{2028}\\u{2029}]", i);
            i++;
            continue;
        }
        EmitUnit(t, c, i);
        i++;
    }
    t->from[t->n] = n;
}

// Where the unescaped / that ends a part stands, from `from`; -1 when none.
// In a pattern, a / inside a character class ends nothing.
static int32_t PartEnd(const char16_t *s, int32_t from, int32_t to, bool pattern)
{
    bool in_class = false;
    for (int32_t i = from; i < to; i++) {
        char16_t c = s[i];
        if (c == u'\\') {
            i++;
            continue;
        }
        if (pattern && c == u'[')
            in_class = true;
        else if (pattern && c == u']')
            in_class = false;
        else if (c == u'/' && !in_class)
            return i;
    }
    return -1;
}

static bool MakeContexts()
{
    if (g_general == nullptr)
        g_general = pcre2_general_context_create(RulesAlloc, RulesFree, nullptr);
    if (g_general == nullptr)
        return false;
    if (g_compile == nullptr) {
        g_compile = pcre2_compile_context_create(g_general);
        if (g_compile == nullptr)
            return false;
        pcre2_set_compile_extra_options(g_compile, PCRE2_EXTRA_ALT_BSUX);
        pcre2_set_newline(g_compile, PCRE2_NEWLINE_ANYCRLF);
        pcre2_set_bsr(g_compile, PCRE2_BSR_ANYCRLF);
    }
    if (g_match_context == nullptr) {
        g_match_context = pcre2_match_context_create(g_general);
        if (g_match_context == nullptr)
            return false;
        pcre2_set_match_limit(g_match_context, kMatchLimit);
        pcre2_set_depth_limit(g_match_context, kDepthLimit);
        pcre2_set_heap_limit(g_match_context, kHeapLimitKib);
    }
    return true;
}

RuleLineKind RulesAddLine(const char16_t *segment, int32_t n, char16_t *message, int32_t capacity)
{
    if (!SameWord(segment, 0, n < 8 ? n : 8, ";nubrik:"))
        return kRuleLineNone;
    int32_t to = n;
    while (to > 8 &&
           (segment[to - 1] == u'\n' || segment[to - 1] == u'\r' || IsBlankUnit(segment[to - 1])))
        to--;
    int32_t at = 8;
    while (at < to && IsBlankUnit(segment[at]))
        at++;
    int32_t word_end = at;
    while (word_end < to && !IsBlankUnit(segment[word_end]) && segment[word_end] != u'/')
        word_end++;
    int32_t slash = word_end;
    while (slash < to && IsBlankUnit(segment[slash]))
        slash++;
    RuleAction action;
    if (SameWord(segment, at, word_end, "remove"))
        action = kRemove;
    else if (SameWord(segment, at, word_end, "replace"))
        action = kReplace;
    else if (SameWord(segment, at, word_end, "drop"))
        action = kDrop;
    else {
        if (slash == to || segment[slash] != u'/')
            return kRuleLineNone; // a switch, or a comment that looks like one
        Say(message, capacity, "unknown word before the pattern (remove, replace or drop)");
        return kRuleLineError;
    }
    if (slash == to || segment[slash] != u'/') {
        Say(message, capacity, "the pattern is missing: /PATTERN/ after the word");
        return kRuleLineError;
    }
    int32_t pattern_from = slash + 1;
    int32_t pattern_end = PartEnd(segment, pattern_from, to, true);
    if (pattern_end < 0) {
        Say(message, capacity, "missing / at the end of the pattern");
        return kRuleLineError;
    }
    if (pattern_end == pattern_from) {
        Say(message, capacity, "the pattern is empty");
        return kRuleLineError;
    }
    int32_t flags_from = pattern_end + 1;
    int32_t replacement_from = 0;
    int32_t replacement_end = 0;
    if (action == kReplace) {
        replacement_from = pattern_end + 1;
        replacement_end = PartEnd(segment, replacement_from, to, false);
        if (replacement_end < 0) {
            Say(message, capacity, "missing / at the end of the replacement");
            return kRuleLineError;
        }
        flags_from = replacement_end + 1;
    }
    uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_DOLLAR_ENDONLY |
                       PCRE2_MATCH_UNSET_BACKREF;
    bool dot_all = false;
    for (int32_t i = flags_from; i < to; i++) {
        char16_t f = segment[i];
        if (f == u'i')
            options |= PCRE2_CASELESS;
        else if (f == u'm')
            options |= PCRE2_MULTILINE;
        else if (f == u's') {
            options |= PCRE2_DOTALL;
            dot_all = true;
        } else if (f != u'g' && f != u'u') {
            Say(message, capacity, "unknown flag after the last / (i, m, s, g or u) at ",
                i - flags_from);
            return kRuleLineError;
        }
    }
    if (g_rule_count == kRuleMaximum) {
        Say(message, capacity, "more than 256 rules: this one is left out");
        return kRuleLineError;
    }
    if (!MakeContexts()) {
        Say(message, capacity, "out of memory");
        return kRuleLineError;
    }

    static Translation t; // only ever used under the strip-list lock
    Translate(segment + pattern_from, pattern_end - pattern_from, dot_all, &t);
    if (t.overflow) {
        Say(message, capacity, "the pattern is too long");
        return kRuleLineError;
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.units), PCRE2_SIZE(t.n),
                                     options, &error, &offset, g_compile);
    if (code == nullptr) {
        PCRE2_UCHAR text[200];
        if (pcre2_get_error_message(error, text, sizeof text / sizeof text[0]) < 0)
            text[0] = 0;
        int32_t w = 0;
        for (; text[w] != 0 && w < capacity - 1; w++)
            message[w] = char16_t(text[w]);
        message[w] = 0;
        int32_t position = t.from[offset <= PCRE2_SIZE(t.n) ? offset : PCRE2_SIZE(t.n)];
        Say(message + w, capacity - w, " at ", position);
        return kRuleLineError;
    }
    Rule rule{};
    rule.code = code;
    // A text with a lone surrogate is matched by a second compilation that
    // lets PCRE2 skip what is not UTF-16; a valid text by the first,
    // without PCRE2's check of the whole text at every match.
    rule.code_invalid = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.units), PCRE2_SIZE(t.n),
                                      options | PCRE2_MATCH_INVALID_UTF, &error, &offset,
                                      g_compile);
    rule.action = action;
    uint32_t groups = 0;
    uint32_t names = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &names);
    if (groups + 1 > g_match_pairs) {
        pcre2_match_data *bigger = pcre2_match_data_create(groups + 1, g_general);
        if (bigger != nullptr) {
            pcre2_match_data_free(g_match);
            g_match = bigger;
            g_match_pairs = groups + 1;
        }
    }
    rule.groups = groups;
    rule.has_names = names > 0;
    if (action == kReplace) {
        int32_t length = replacement_end - replacement_from;
        rule.replacement = static_cast<char16_t *>(
            PlatformAlloc((size_t(length) + 1) * sizeof(char16_t)));
        if (rule.replacement != nullptr) {
            for (int32_t i = 0; i < length; i++)
                rule.replacement[i] = segment[replacement_from + i];
            rule.replacement[length] = 0;
            rule.replacement_length = length;
        }
    }
    if (groups + 1 > g_match_pairs || rule.code_invalid == nullptr ||
        (action == kReplace && rule.replacement == nullptr)) {
        pcre2_code_free(code);
        pcre2_code_free(rule.code_invalid);
        PlatformFree(rule.replacement);
        Say(message, capacity, "out of memory");
        return kRuleLineError;
    }
    g_rules[g_rule_count++] = rule;
    return kRuleLineAdded;
}

// The output of one rule on one text, put back whole only when it fits.
struct Output {
    char16_t units[kAccumulatorCapacity];
    int32_t n;
    int32_t limit; // units it may hold, the NUL not counted
    bool overflow;
};

static void Put(Output *out, const char16_t *units, int32_t count)
{
    if (out->overflow || count > out->limit - out->n) {
        out->overflow = true;
        return;
    }
    for (int32_t i = 0; i < count; i++)
        out->units[out->n + i] = units[i];
    out->n += count;
}

static void PutGroup(Output *out, const char16_t *text, const PCRE2_SIZE *ov, uint32_t group)
{
    size_t at = size_t(group) * 2;
    if (ov[at] == PCRE2_UNSET)
        return; // an unset group gives nothing
    Put(out, text + ov[at], int32_t(ov[at + 1] - ov[at]));
}

// Appends the replacement of one match, as JavaScript's String.replace
// reads $1..$99, $<name>, $&, $`, $' and $$, and the escapes \n (CR LF),
// \/ and \\.
static void PutReplacement(Output *out, const Rule *rule, const char16_t *text, int32_t n,
                           const PCRE2_SIZE *ov)
{
    const char16_t *r = rule->replacement;
    int32_t length = rule->replacement_length;
    static const char16_t kCrLf[2] = {u'\r', u'\n'};
    int32_t j = 0;
    while (j < length) {
        char16_t c = r[j];
        if (c == u'\\' && j + 1 < length) {
            char16_t d = r[j + 1];
            if (d == u'n')
                Put(out, kCrLf, 2);
            else if (d == u'/' || d == u'\\')
                Put(out, &d, 1);
            else
                Put(out, r + j, 2);
            j += 2;
            continue;
        }
        if (c != u'$' || j + 1 == length) {
            Put(out, &c, 1);
            j++;
            continue;
        }
        char16_t d = r[j + 1];
        if (d == u'$') {
            Put(out, &d, 1);
            j += 2;
        } else if (d == u'&') {
            PutGroup(out, text, ov, 0);
            j += 2;
        } else if (d == u'`') {
            Put(out, text, int32_t(ov[0]));
            j += 2;
        } else if (d == u'\'') {
            Put(out, text + ov[1], n - int32_t(ov[1]));
            j += 2;
        } else if (d >= u'0' && d <= u'9') {
            uint32_t one = uint32_t(d - u'0');
            uint32_t two = j + 2 < length && r[j + 2] >= u'0' && r[j + 2] <= u'9'
                               ? one * 10 + uint32_t(r[j + 2] - u'0')
                               : 0;
            if (two >= 1 && two <= rule->groups) {
                PutGroup(out, text, ov, two);
                j += 3;
            } else if (one >= 1 && one <= rule->groups) {
                PutGroup(out, text, ov, one);
                j += 2;
            } else {
                Put(out, &c, 1);
                j++;
            }
        } else if (d == u'<' && rule->has_names) {
            int32_t close = j + 2;
            while (close < length && r[close] != u'>')
                close++;
            if (close == length) {
                Put(out, &c, 1);
                j++;
                continue;
            }
            char16_t name[kAccumulatorCapacity];
            int32_t name_length = close - (j + 2);
            for (int32_t k = 0; k < name_length; k++)
                name[k] = r[j + 2 + k];
            name[name_length] = 0;
            int number = pcre2_substring_number_from_name(rule->code,
                                                          reinterpret_cast<PCRE2_SPTR>(name));
            if (number > 0)
                PutGroup(out, text, ov, uint32_t(number));
            j = close + 1;
        } else {
            Put(out, &c, 1);
            j++;
        }
    }
}

// One past the character at `at`: a surrogate pair is one.
static int32_t NextCharacter(const char16_t *text, int32_t n, int32_t at)
{
    if (at + 1 < n && text[at] >= 0xD800 && text[at] <= 0xDBFF && text[at + 1] >= 0xDC00 &&
        text[at + 1] <= 0xDFFF)
        return at + 2;
    return at + 1;
}

// What one rule did to the text.
enum RuleOutcome { kKept, kChanged, kStopped };

// Every match replaced (or removed), as JavaScript's global replace finds
// them: after an empty match the search goes on one character further.
// Whether text is valid UTF-16: no lone surrogate.
static bool ValidUtf16(const char16_t *text, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            i++;
        else if (text[i] >= 0xD800 && text[i] <= 0xDFFF)
            return false;
    }
    return true;
}

// One match call of rule from `from`, with the compilation that suits the
// text.
static int Match(const Rule *rule, const char16_t *text, int32_t n, int32_t from, bool valid)
{
    return pcre2_match(valid ? rule->code : rule->code_invalid, reinterpret_cast<PCRE2_SPTR>(text),
                       PCRE2_SIZE(n), PCRE2_SIZE(from), valid ? PCRE2_NO_UTF_CHECK : 0, g_match,
                       g_match_context);
}

static RuleOutcome ReplaceAll(const Rule *rule, char16_t *text, int32_t *n, int32_t capacity,
                              bool valid, int64_t deadline)
{
    static Output out; // only ever used under the strip-list lock
    out.n = 0;
    out.limit = capacity - 1;
    out.overflow = false;
    int32_t length = *n;
    int32_t copied = 0;
    int32_t from = 0;
    bool changed = false;
    while (from <= length) {
        int rc = Match(rule, text, length, from, valid);
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0)
            return kStopped; // a limit of PCRE2's: the text stays as the rule found it
        const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(g_match);
        int32_t start = int32_t(ov[0]);
        int32_t end = int32_t(ov[1]);
        if (end < start || start < from)
            return kStopped; // \K in a lookaround: no span to replace
        Put(&out, text + copied, start - copied);
        if (rule->action == kReplace)
            PutReplacement(&out, rule, text, length, ov);
        if (out.overflow)
            return kKept; // too long for the buffer: not applied
        copied = end;
        changed = true;
        from = end > start ? end : NextCharacter(text, length, end);
        if (PlatformMicroseconds() > deadline)
            return kStopped;
    }
    if (!changed)
        return kKept;
    Put(&out, text + copied, length - copied);
    if (out.overflow)
        return kKept;
    for (int32_t i = 0; i < out.n; i++)
        text[i] = out.units[i];
    text[out.n] = 0;
    *n = out.n;
    return kChanged;
}

bool RulesApply(char16_t *text, int32_t capacity)
{
    g_stopped = 0;
    if (g_rule_count == 0 || capacity < 1)
        return true;
    int32_t n = 0;
    while (n < capacity - 1 && text[n] != 0)
        n++;
    text[n] = 0;
    int64_t deadline = PlatformMicroseconds() + g_budget;
    bool valid = ValidUtf16(text, n);
    for (int32_t i = 0; i < g_rule_count; i++) {
        const Rule *rule = &g_rules[i];
        if (rule->action == kDrop) {
            int rc = Match(rule, text, n, 0, valid);
            if (rc >= 0)
                return false;
            if (rc != PCRE2_ERROR_NOMATCH)
                g_stopped++;
        } else {
            RuleOutcome outcome = ReplaceAll(rule, text, &n, capacity, valid, deadline);
            if (outcome == kStopped)
                g_stopped++;
            // A replacement may bring a lone surrogate, a removal join two
            // halves; removing whole characters leaves valid text valid.
            if (outcome == kChanged && (rule->action == kReplace || !valid))
                valid = ValidUtf16(text, n);
        }
        if (PlatformMicroseconds() > deadline) {
            g_stopped += g_rule_count - 1 - i;
            break; // the budget is spent: the rest of the rules skip this text
        }
    }
    return true;
}

#ifdef NUBRIK_TEST_ACCESSORS
void RulesSetBudgetForTest(int64_t microseconds)
{
    g_budget = microseconds >= 0 ? microseconds : kRuleBudgetMicroseconds;
}
int32_t RulesStoppedForTest() { return g_stopped; }
#endif
