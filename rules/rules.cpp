// The matcher of the pattern rules: compiles what rules/translate.cpp makes
// of a rule line with PCRE2, and runs the rules on a text.
//
// Compiled code, match data and PCRE2's contexts are made at a load and
// freed at a clear, all under the strip-list lock, so a text's rules never
// allocate (PCRE2 keeps its backtracking memory in the match data).
#include "rules/rules.h"

#include <pcre2.h>

#include "platform/platform.h"
#include "rules/translate.h"
#include "text/limits.h"
#include "text/units.h"

namespace {

struct Rule {
    pcre2_code *code; // for valid UTF-16, matched without PCRE2's check
    // For a text with a lone surrogate: the pattern translated for
    // placeholders, matched on the text with its lone surrogates turned
    // into them (kPatternForPlaceholders). For every text when the pattern
    // holds a lone surrogate itself (code is then null).
    pcre2_code *code_placeholders;
    RuleAction action;
    char16_t *replacement; // own copy as written between the slashes, null when none
    int32_t replacement_length;
    uint32_t groups; // capturing groups of the pattern
    // Group k of the pattern (1..groups) is group group_of[k - 1] of the
    // compiled code; own copy, null when none.
    uint32_t *group_of;
    uint32_t pcre2_groups; // the compiled code's, the markers included
    // The group names, decoded, one after the other (name_length[i] units
    // each, group name_group[i]); own copy, null when none.
    char16_t *names;
    int32_t *name_length;
    uint32_t *name_group;
    int32_t name_count;
};

// PCRE2's limits for one match call: backtracking steps, nesting depth and
// backtracking memory (KiB). A call that hits one fails as no match would,
// and its rule leaves the text alone.
enum {
    kMatchLimit = 200000,
    kDepthLimit = 2000,
    kHeapLimitKib = 1024,
};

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
// The group names' ID_Start and ID_Continue, compiled at the first name
// beyond ASCII of a load.
static pcre2_code *g_id_start;
static pcre2_code *g_id_continue;
static pcre2_match_data *g_identifier_match;

static void *RulesAlloc(PCRE2_SIZE bytes, void *) { return PlatformAlloc(bytes); }
static void RulesFree(void *block, void *) { PlatformFree(block); }

static void FreeRule(Rule *rule)
{
    pcre2_code_free(rule->code);
    pcre2_code_free(rule->code_placeholders);
    PlatformFree(rule->replacement);
    PlatformFree(rule->names);
    PlatformFree(rule->name_length);
    PlatformFree(rule->name_group);
    PlatformFree(rule->group_of);
    *rule = Rule{};
}

void RulesClear()
{
    for (int32_t i = 0; i < g_rule_count; i++)
        FreeRule(&g_rules[i]);
    g_rule_count = 0;
    pcre2_code_free(g_id_start);
    pcre2_code_free(g_id_continue);
    pcre2_match_data_free(g_identifier_match);
    g_id_start = nullptr;
    g_id_continue = nullptr;
    g_identifier_match = nullptr;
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

// The callout (?C{m}) at the end of a repetition that may not match
// nothing (rules/translate.cpp): fails it when it ends where its marker
// group m began.
static int NonEmptyRepetition(pcre2_callout_block *block, void *)
{
    uint32_t marker = 0;
    for (PCRE2_SIZE k = 0; k < block->callout_string_length; k++)
        marker = marker * 10 + uint32_t(block->callout_string[k] - u'0');
    if (block->callout_string == nullptr || marker == 0 || marker >= block->capture_top)
        return 0;
    return block->offset_vector[size_t(marker) * 2] == block->current_position ? 1 : 0;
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
        // The translation writes ^, $ and . out, so no newline convention
        // of PCRE2's is in play; LF keeps its start-of-match optimisation
        // from stepping over a CR LF as one.
        pcre2_set_newline(g_compile, PCRE2_NEWLINE_LF);
    }
    if (g_match_context == nullptr) {
        g_match_context = pcre2_match_context_create(g_general);
        if (g_match_context == nullptr)
            return false;
        pcre2_set_match_limit(g_match_context, kMatchLimit);
        pcre2_set_depth_limit(g_match_context, kDepthLimit);
        pcre2_set_heap_limit(g_match_context, kHeapLimitKib);
        pcre2_set_callout(g_match_context, NonEmptyRepetition, nullptr);
    }
    return true;
}

// Writes ASCII text into message from *w.
static void Append(char16_t *message, int32_t capacity, int32_t *w, const char *text)
{
    for (; *text != 0 && *w < capacity - 1; text++)
        message[(*w)++] = char16_t(*text);
    if (capacity > 0)
        message[*w] = 0;
}

static void AppendNumber(char16_t *message, int32_t capacity, int32_t *w, int32_t number)
{
    char digits[12];
    int32_t d = 0;
    do {
        digits[d++] = char('0' + number % 10);
        number /= 10;
    } while (number > 0);
    char text[12];
    int32_t k = 0;
    while (d > 0)
        text[k++] = digits[--d];
    text[k] = 0;
    Append(message, capacity, w, text);
}

// Whether a group name may hold a code point beyond ASCII: JavaScript's
// ID_Start and ID_Continue, as PCRE2's Unicode tables give them.
static bool Identifier(uint32_t cp, bool start)
{
    pcre2_match_data *&match = g_identifier_match;
    pcre2_code **code = start ? &g_id_start : &g_id_continue;
    if (*code == nullptr) {
        static const char16_t kStart[] = u"^\\p{ID_Start}";
        static const char16_t kContinue[] = u"^\\p{ID_Continue}";
        int error = 0;
        PCRE2_SIZE offset = 0;
        *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(start ? kStart : kContinue),
                              PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error, &offset, g_compile);
    }
    if (match == nullptr)
        match = pcre2_match_data_create(1, g_general);
    if (*code == nullptr || match == nullptr)
        return false;
    char16_t units[2];
    int32_t n = 1;
    if (cp >= 0x10000) {
        units[0] = HighSurrogateOf(cp);
        units[1] = LowSurrogateOf(cp);
        n = 2;
    } else {
        units[0] = char16_t(cp);
    }
    return pcre2_match(*code, reinterpret_cast<PCRE2_SPTR>(units), PCRE2_SIZE(n), 0, 0, match,
                       nullptr) >= 0;
}

// Copies the group names of a translation into the rule.
static bool KeepNames(Rule *rule, const PatternTranslation *t)
{
    if (t->name_count == 0)
        return true;
    int32_t units = 0;
    for (int32_t k = 0; k < t->name_count; k++)
        units += t->name_length[k];
    rule->names = static_cast<char16_t *>(PlatformAlloc(size_t(units) * sizeof(char16_t)));
    rule->name_length = static_cast<int32_t *>(
        PlatformAlloc(size_t(t->name_count) * sizeof(int32_t)));
    rule->name_group = static_cast<uint32_t *>(
        PlatformAlloc(size_t(t->name_count) * sizeof(uint32_t)));
    if (rule->names == nullptr || rule->name_length == nullptr || rule->name_group == nullptr)
        return false;
    int32_t w = 0;
    for (int32_t k = 0; k < t->name_count; k++) {
        for (int32_t j = 0; j < t->name_length[k]; j++)
            rule->names[w++] = t->names[t->name_at[k] + j];
        rule->name_length[k] = t->name_length[k];
        rule->name_group[k] = t->group_of[t->name_group[k]];
    }
    rule->name_count = t->name_count;
    return true;
}

RuleLineKind RulesAddLine(const char16_t *segment, int32_t n, char16_t *message, int32_t capacity)
{
    RuleLine line;
    RuleLineParse parse = ParseRuleLine(segment, n, &line);
    if (parse == kRuleLineNotARule)
        return kRuleLineNone;
    int32_t w = 0;
    if (parse == kRuleLineBad) {
        if (line.flag[0] != 0) {
            Append(message, capacity, &w, "unknown flag \"");
            Append(message, capacity, &w, line.flag);
            Append(message, capacity, &w, "\" after the last / (i, m, s, g or u)");
            if (line.slash_hint) {
                Append(message, capacity, &w, "; ");
                Append(message, capacity, &w, line.message);
            }
        } else {
            Append(message, capacity, &w, line.message);
        }
        return kRuleLineError;
    }
    if (g_rule_count == kRuleMaximum) {
        Append(message, capacity, &w, "more than ");
        AppendNumber(message, capacity, &w, kRuleMaximum);
        Append(message, capacity, &w, " rules: this one is left out");
        return kRuleLineError;
    }
    if (!MakeContexts()) {
        Append(message, capacity, &w, "out of memory");
        return kRuleLineError;
    }
    const char16_t *pattern = segment + line.pattern_from;
    static PatternTranslation t; // only ever used under the strip-list lock
    // The translation for valid texts, then the one for placeholders; a
    // pattern with a lone surrogate has only the second.
    Rule rule{};
    for (int32_t pass = 0; pass < 2; pass++) {
        uint32_t flags = line.flags | (pass == 1 ? uint32_t(kPatternForPlaceholders) : 0u);
        if (!TranslatePattern(pattern, line.pattern_length, flags, Identifier, &t)) {
            if (pass == 0 && t.needs_placeholders)
                continue;
            Append(message, capacity, &w, t.error);
            Append(message, capacity, &w, " at character ");
            AppendNumber(message, capacity, &w,
                         PatternCharacterNumber(pattern, line.pattern_length, t.error_at));
            Append(message, capacity, &w, " of the pattern");
            FreeRule(&rule);
            return kRuleLineError;
        }
        uint32_t options = PCRE2_UTF | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF;
        if ((line.flags & kRuleFlagIgnoreCase) != 0)
            options |= PCRE2_CASELESS;
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.units), PCRE2_SIZE(t.n),
                                         options, &error, &offset, g_compile);
        if (code == nullptr) {
            // What the translation lets through and PCRE2 refuses (a
            // lookbehind of variable length): PCRE2's reason.
            PCRE2_UCHAR text[200];
            if (pcre2_get_error_message(error, text, sizeof text / sizeof text[0]) < 0)
                text[0] = 0;
            for (int32_t k = 0; text[k] != 0 && w < capacity - 1; k++)
                message[w++] = char16_t(text[k]);
            if (capacity > 0)
                message[w] = 0;
            int32_t unit = t.from[offset <= PCRE2_SIZE(t.n) ? offset : PCRE2_SIZE(t.n)];
            Append(message, capacity, &w, " at character ");
            AppendNumber(message, capacity, &w,
                         PatternCharacterNumber(pattern, line.pattern_length, unit));
            Append(message, capacity, &w, " of the pattern");
            FreeRule(&rule);
            return kRuleLineError;
        }
        (pass == 0 ? rule.code : rule.code_placeholders) = code;
    }
    rule.groups = t.groups;
    rule.pcre2_groups = t.pcre2_groups;
    if (t.groups > 0) {
        rule.group_of = static_cast<uint32_t *>(PlatformAlloc(size_t(t.groups) * sizeof(uint32_t)));
        if (rule.group_of != nullptr)
            for (uint32_t k = 1; k <= t.groups; k++)
                rule.group_of[k - 1] = t.group_of[k];
    }
    bool held = KeepNames(&rule, &t) && (t.groups == 0 || rule.group_of != nullptr);
    rule.action = line.action;
    if (held && rule.pcre2_groups + 1 > g_match_pairs) {
        pcre2_match_data *bigger = pcre2_match_data_create(rule.pcre2_groups + 1, g_general);
        if (bigger != nullptr) {
            pcre2_match_data_free(g_match);
            g_match = bigger;
            g_match_pairs = rule.pcre2_groups + 1;
        }
        held = bigger != nullptr;
    }
    if (held && line.action == kRuleReplace) {
        int32_t length = line.replacement_length;
        rule.replacement = static_cast<char16_t *>(
            PlatformAlloc((size_t(length) + 1) * sizeof(char16_t)));
        held = rule.replacement != nullptr;
        if (held) {
            for (int32_t i = 0; i < length; i++)
                rule.replacement[i] = segment[line.replacement_from + i];
            rule.replacement[length] = 0;
            rule.replacement_length = length;
        }
    }
    if (!held) {
        FreeRule(&rule);
        Append(message, capacity, &w, "out of memory");
        return kRuleLineError;
    }
    g_rules[g_rule_count++] = rule;
    int32_t at = 0;
    if (line.action == kRuleReplace &&
        ReplacementHasBackslashDigit(rule.replacement, rule.replacement_length, &at)) {
        char text[4] = {'\\', char(rule.replacement[at + 1]), ' ', 0};
        Append(message, capacity, &w, text);
        Append(message, capacity, &w, "in the replacement is the characters \\ and ");
        text[0] = char(rule.replacement[at + 1]);
        text[1] = 0;
        Append(message, capacity, &w, text);
        Append(message, capacity, &w, "; JavaScript writes $");
        Append(message, capacity, &w, text);
        return kRuleLineAddedWithWarning;
    }
    return kRuleLineAdded;
}

// The output of one rule on one text, put back whole only when it fits.
struct Output {
    char16_t units[2 * kAccumulatorCapacity]; // a text with placeholders may be twice as long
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
                PutGroup(out, text, ov, rule->group_of[two - 1]);
                j += 3;
            } else if (one >= 1 && one <= rule->groups) {
                PutGroup(out, text, ov, rule->group_of[one - 1]);
                j += 2;
            } else {
                Put(out, &c, 1);
                j++;
            }
        } else if (d == u'<' && rule->name_count > 0) {
            int32_t close = j + 2;
            while (close < length && r[close] != u'>')
                close++;
            if (close == length) {
                Put(out, &c, 1);
                j++;
                continue;
            }
            const char16_t *name = r + j + 2;
            int32_t name_length = close - (j + 2);
            const char16_t *known = rule->names;
            for (int32_t k = 0; k < rule->name_count; k++) {
                bool same = rule->name_length[k] == name_length;
                for (int32_t u = 0; same && u < name_length; u++)
                    same = known[u] == name[u];
                if (same) {
                    PutGroup(out, text, ov, rule->name_group[k]);
                    break;
                }
                known += rule->name_length[k];
            }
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

// One match call of compiled code from `from`, on valid UTF-16.
static int Match(pcre2_code *code, const char16_t *text, int32_t n, int32_t from)
{
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), PCRE2_SIZE(n), PCRE2_SIZE(from),
                       PCRE2_NO_UTF_CHECK, g_match, g_match_context);
}

// A text with its lone surrogates as their placeholders, in mapped (of
// capacity units); false when it holds a placeholder's own code point,
// which could not be told from one afterwards.
static bool MapLoneSurrogates(const char16_t *text, int32_t n, char16_t *mapped, int32_t capacity,
                              int32_t *m)
{
    int32_t w = 0;
    for (int32_t i = 0; i < n; i++) {
        if (w + 2 >= capacity)
            return false;
        if (IsSurrogatePairAt(text, i, n)) {
            uint32_t cp = CombineSurrogates(text[i], text[i + 1]);
            if (cp >= kPlaceholderFirst && cp <= kPlaceholderLast)
                return false;
            mapped[w++] = text[i];
            mapped[w++] = text[++i];
        } else if (IsSurrogate(text[i])) {
            uint32_t cp = kPlaceholderFirst + (uint32_t(text[i]) - 0xD800u);
            mapped[w++] = HighSurrogateOf(cp);
            mapped[w++] = LowSurrogateOf(cp);
        } else {
            mapped[w++] = text[i];
        }
    }
    mapped[w] = 0;
    *m = w;
    return true;
}

// The placeholders back as lone surrogates, into text if it fits.
static bool UnmapLoneSurrogates(const char16_t *mapped, int32_t m, char16_t *text, int32_t capacity,
                                int32_t *n)
{
    // The units it gives: a placeholder's pair is one, any other pair two.
    int32_t length = 0;
    for (int32_t i = 0; i < m; i++, length++) {
        if (IsSurrogatePairAt(mapped, i, m)) {
            uint32_t cp = CombineSurrogates(mapped[i], mapped[i + 1]);
            if (cp < kPlaceholderFirst || cp > kPlaceholderLast)
                length++;
            i++;
        }
    }
    if (length > capacity - 1)
        return false;
    int32_t w = 0;
    for (int32_t i = 0; i < m; i++) {
        if (IsSurrogatePairAt(mapped, i, m)) {
            uint32_t cp = CombineSurrogates(mapped[i], mapped[i + 1]);
            if (cp >= kPlaceholderFirst && cp <= kPlaceholderLast) {
                text[w++] = char16_t(0xD800u + (cp - kPlaceholderFirst));
            } else {
                text[w++] = mapped[i];
                text[w++] = mapped[i + 1];
            }
            i++;
        } else {
            text[w++] = mapped[i];
        }
    }
    text[w] = 0;
    *n = w;
    return true;
}

static RuleOutcome ReplaceAll(const Rule *rule, pcre2_code *code, char16_t *text, int32_t *n,
                              int32_t capacity, int64_t deadline)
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
        int rc = Match(code, text, length, from);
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
        if (rule->action == kRuleReplace)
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
    static char16_t mapped[2 * kAccumulatorCapacity]; // only ever used under the strip-list lock
    for (int32_t i = 0; i < g_rule_count; i++) {
        const Rule *rule = &g_rules[i];
        bool placeholders = !valid || rule->code == nullptr;
        char16_t *subject = text;
        int32_t length = n;
        int32_t room = capacity;
        pcre2_code *code = rule->code;
        if (placeholders) {
            room = 2 * kAccumulatorCapacity;
            if (!MapLoneSurrogates(text, n, mapped, room, &length)) {
                g_stopped++;
                continue;
            }
            subject = mapped;
            code = rule->code_placeholders;
        }
        if (rule->action == kRuleDrop) {
            int rc = Match(code, subject, length, 0);
            if (rc >= 0)
                return false;
            if (rc != PCRE2_ERROR_NOMATCH)
                g_stopped++;
        } else {
            RuleOutcome outcome = ReplaceAll(rule, code, subject, &length, room, deadline);
            if (outcome == kStopped)
                g_stopped++;
            if (outcome == kChanged && placeholders &&
                !UnmapLoneSurrogates(mapped, length, text, capacity, &length))
                outcome = kKept; // too long for the buffer: not applied
            if (outcome == kChanged)
                n = length;
            // A replacement may bring a lone surrogate, a removal join two
            // halves; removing whole characters leaves valid text valid.
            if (outcome == kChanged && (rule->action == kRuleReplace || !valid))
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
    g_budget = microseconds >= 0 ? microseconds : int64_t(kRuleBudgetMicroseconds);
}
int32_t RulesStoppedForTest() { return g_stopped; }
#endif
