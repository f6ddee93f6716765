// The rule line's parts, and JavaScript's pattern syntax (RegExp with the u
// flag) in PCRE2's: a parser of the whole grammar that refuses what
// JavaScript refuses and writes every construct PCRE2 reads otherwise in an
// explicit form (the classes as code point ranges, ^ and $ as lookarounds
// on JavaScript's line terminators, \b as lookarounds on its word
// characters, the property names as PCRE2 spells them and, under i, with
// the characters case folding adds to them).
#include "rules/translate.h"

#include <cstddef>

#include "rules/properties_table.h"
#include "text/characters.h"
#include "text/units.h"
#include "text/words.h"

// ---------------------------------------------------------------------------
// The rule line.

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

static RuleLineParse Bad(RuleLine *line, const char *message)
{
    line->message = message;
    return kRuleLineBad;
}

RuleLineParse ParseRuleLine(const char16_t *segment, int32_t n, RuleLine *line)
{
    *line = RuleLine{};
    if (!SameWord(segment, 0, n < 8 ? n : 8, ";nubrik:"))
        return kRuleLineNotARule;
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
    if (SameWord(segment, at, word_end, "remove"))
        line->action = kRuleRemove;
    else if (SameWord(segment, at, word_end, "replace"))
        line->action = kRuleReplace;
    else if (SameWord(segment, at, word_end, "drop"))
        line->action = kRuleDrop;
    else {
        if (slash == to || segment[slash] != u'/')
            return kRuleLineNotARule; // a switch, or a comment that looks like one
        return Bad(line, "unknown word before the pattern (remove, replace or drop)");
    }
    if (slash == to || segment[slash] != u'/')
        return Bad(line, "the pattern is missing: /PATTERN/ after the word");
    int32_t pattern_from = slash + 1;
    int32_t pattern_end = PartEnd(segment, pattern_from, to, true);
    if (pattern_end < 0)
        return Bad(line, "missing / at the end of the pattern");
    if (pattern_end == pattern_from)
        return Bad(line, "the pattern is empty");
    line->pattern_from = pattern_from;
    line->pattern_length = pattern_end - pattern_from;
    int32_t flags_from = pattern_end + 1;
    if (line->action == kRuleReplace) {
        int32_t replacement_end = PartEnd(segment, flags_from, to, false);
        if (replacement_end < 0)
            return Bad(line, "missing / at the end of the replacement");
        line->replacement_from = flags_from;
        line->replacement_length = replacement_end - flags_from;
        flags_from = replacement_end + 1;
    }
    bool slash_in_flags = false;
    for (int32_t i = flags_from; i < to; i++)
        slash_in_flags = slash_in_flags || segment[i] == u'/';
    for (int32_t i = flags_from; i < to; i++) {
        char16_t f = segment[i];
        if (f == u'i')
            line->flags |= kRuleFlagIgnoreCase;
        else if (f == u'm')
            line->flags |= kRuleFlagMultiline;
        else if (f == u's')
            line->flags |= kRuleFlagDotAll;
        else if (f != u'g' && f != u'u') {
            line->flag[0] = f > u' ' && f < 0x7F ? char(f) : '?';
            line->flag[1] = 0;
            line->slash_hint = slash_in_flags;
            return Bad(line, slash_in_flags ? "a / ends the pattern too early: inside it, write \\/"
                                            : "unknown flag after the last / (i, m, s, g or u)");
        }
    }
    return kRuleLineParsed;
}

bool ReplacementHasBackslashDigit(const char16_t *r, int32_t n, int32_t *at)
{
    for (int32_t j = 0; j + 1 < n; j++) {
        if (r[j] != u'\\')
            continue;
        if (r[j + 1] >= u'1' && r[j + 1] <= u'9') {
            *at = j;
            return true;
        }
        j++; // \\ and the other escapes
    }
    return false;
}

int32_t PatternCharacterNumber(const char16_t *p, int32_t n, int32_t at)
{
    int32_t number = 1;
    for (int32_t i = 0; i < at && i < n; i++) {
        if (IsSurrogatePairAt(p, i, n))
            i++;
        number++;
    }
    return number;
}

// ---------------------------------------------------------------------------
// Sets of code points, as sorted ranges.

namespace {

enum { kSetCapacity = 64 };

struct Range {
    uint32_t lo;
    uint32_t hi;
};

struct Set {
    Range r[kSetCapacity];
    int32_t n;
};

// JavaScript's \s: WhiteSpace and LineTerminator.
const Range kSpaceRanges[] = {
    {0x9, 0xD},       {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
const Range kDigitRanges[] = {{u'0', u'9'}};
const Range kWordRanges[] = {{u'0', u'9'}, {u'A', u'Z'}, {u'_', u'_'}, {u'a', u'z'}};
// Under i, the characters whose case folding is a word character.
const Range kWordFoldedRanges[] = {{u'0', u'9'}, {u'A', u'Z'},   {u'_', u'_'},
                                   {u'a', u'z'}, {0x17F, 0x17F}, {0x212A, 0x212A}};
const Range kLineTerminatorRanges[] = {{0xA, 0xA}, {0xD, 0xD}, {0x2028, 0x2029}};

template <size_t N> void SetOf(const Range (&ranges)[N], Set *s)
{
    s->n = int32_t(N);
    for (size_t i = 0; i < N; i++)
        s->r[i] = ranges[i];
}

void Complement(Set *s)
{
    Set out{};
    uint32_t next = 0;
    for (int32_t i = 0; i < s->n; i++) {
        if (s->r[i].lo > next)
            out.r[out.n++] = Range{next, s->r[i].lo - 1};
        next = s->r[i].hi + 1;
    }
    if (next <= 0x10FFFF)
        out.r[out.n++] = Range{next, 0x10FFFF};
    *s = out;
}

// The output and the state of one translation.
struct Translator {
    const char16_t *p;
    int32_t n;
    int32_t i;
    bool ignore_case;
    bool multiline;
    bool dot_all;
    bool placeholders; // a lone surrogate is its placeholder
    IdentifierTest identifier;
    PatternTranslation *t;
    int32_t depth;
    bool overflow;
    int32_t pass;          // 0 finds the repetitions to mark, 1 numbers, 2 writes
    uint32_t js_groups;    // capturing groups of the pattern so far
    uint32_t pcre2_groups; // and of the translation (with the markers)
};

} // namespace

static bool Fail(Translator *x, const char *error, int32_t at)
{
    if (x->t->error == nullptr) {
        x->t->error = error;
        x->t->error_at = at;
    }
    return false;
}

static int32_t FailCode(Translator *x, const char *error, int32_t at)
{
    Fail(x, error, at);
    return -1;
}

static void Emit(Translator *x, const char *ascii, int32_t source)
{
    PatternTranslation *t = x->t;
    for (; *ascii != 0; ascii++) {
        if (t->n == kTranslatedCapacity) {
            x->overflow = true;
            return;
        }
        t->from[t->n] = source;
        t->units[t->n++] = char16_t(*ascii);
    }
}

static void EmitUnit(Translator *x, char16_t unit, int32_t source)
{
    PatternTranslation *t = x->t;
    if (t->n == kTranslatedCapacity) {
        x->overflow = true;
        return;
    }
    t->from[t->n] = source;
    t->units[t->n++] = unit;
}

// A code point as \x{HEX}, which PCRE2 reads in a class and out of one.
static void EmitCodePoint(Translator *x, uint32_t cp, int32_t source)
{
    char text[16] = "\\x{";
    int32_t w = 3;
    char digits[8];
    int32_t d = 0;
    do {
        digits[d++] = "0123456789ABCDEF"[cp % 16];
        cp /= 16;
    } while (cp > 0);
    while (d > 0)
        text[w++] = digits[--d];
    text[w++] = '}';
    text[w] = 0;
    Emit(x, text, source);
}

static void EmitRange(Translator *x, uint32_t lo, uint32_t hi, int32_t source)
{
    EmitCodePoint(x, lo, source);
    if (hi != lo) {
        EmitUnit(x, u'-', source);
        EmitCodePoint(x, hi, source);
    }
}

// The part of [lo, hi] within [from, to], shifted by `by`.
static void EmitPart(Translator *x, uint32_t lo, uint32_t hi, uint32_t from, uint32_t to,
                     uint32_t by, int32_t source)
{
    uint32_t a = lo > from ? lo : from;
    uint32_t b = hi < to ? hi : to;
    if (a <= b)
        EmitRange(x, a + by, b + by, source);
}

// Ranges of code points inside a PCRE2 class. For placeholders, the
// surrogates are their placeholders and the placeholders' own code
// points are in no range.
static void EmitRanges(Translator *x, const Range *r, int32_t count, int32_t source)
{
    for (int32_t k = 0; k < count; k++) {
        if (!x->placeholders) {
            EmitRange(x, r[k].lo, r[k].hi, source);
            continue;
        }
        EmitPart(x, r[k].lo, r[k].hi, 0, 0xD7FF, 0, source);
        EmitPart(x, r[k].lo, r[k].hi, 0xE000, kPlaceholderFirst - 1, 0, source);
        EmitPart(x, r[k].lo, r[k].hi, kPlaceholderLast + 1, 0x10FFFF, 0, source);
        EmitPart(x, r[k].lo, r[k].hi, 0xD800, 0xDFFF, kPlaceholderFirst - 0xD800, source);
    }
}

// One code point as an atom; a surrogate for placeholders as its own.
static void EmitAtomCodePoint(Translator *x, uint32_t cp, int32_t source)
{
    if (x->placeholders && IsSurrogateCodePoint(cp))
        cp = cp - 0xD800 + kPlaceholderFirst;
    EmitCodePoint(x, cp, source);
}

static void EmitSet(Translator *x, const Set &s, int32_t source)
{
    EmitRanges(x, s.r, s.n, source);
}

static bool IsHex(char16_t u)
{
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

static uint32_t HexValue(char16_t u)
{
    return u <= u'9' ? uint32_t(u - u'0') : uint32_t(AsciiLower(u) - u'a' + 10);
}

static bool IsAsciiLetter(char16_t u)
{
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

static bool IsDigit(char16_t u) { return u >= u'0' && u <= u'9'; }

static bool IsSyntaxCharacter(char16_t u)
{
    switch (u) {
    case u'^':
    case u'$':
    case u'\\':
    case u'.':
    case u'*':
    case u'+':
    case u'?':
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u'{':
    case u'}':
    case u'|':
        return true;
    default:
        return false;
    }
}

// A \u escape at p[at] (the backslash): \uHHHH, a pair \uHHHH\uHHHH, or
// \u{H...}. Returns the code point, or -1 (with the error set) when it is
// not one; *end receives the unit after it.
static int32_t UnicodeEscape(Translator *x, int32_t at, int32_t *end)
{
    const char16_t *p = x->p;
    int32_t n = x->n;
    int32_t k = at + 2;
    if (k < n && p[k] == u'{') {
        uint32_t v = 0;
        int32_t digits = 0;
        k++;
        while (k < n && IsHex(p[k])) {
            v = v * 16 + HexValue(p[k]);
            if (v > 0x10FFFF)
                return FailCode(x, "\\u{...} is past U+10FFFF", at);
            digits++;
            k++;
        }
        if (digits == 0 || k == n || p[k] != u'}')
            return FailCode(x, "\\u{ needs hex digits and }", at);
        *end = k + 1;
        return int32_t(v);
    }
    uint32_t v = 0;
    for (int32_t d = 0; d < 4; d++, k++) {
        if (k >= n || !IsHex(p[k]))
            return FailCode(x, "\\u needs four hex digits (or \\u{...})", at);
        v = v * 16 + HexValue(p[k]);
    }
    *end = k;
    if (v >= 0xD800 && v < 0xDC00 && k + 5 < n && p[k] == u'\\' && p[k + 1] == u'u') {
        uint32_t low = 0;
        bool hex = true;
        for (int32_t d = 0; d < 4; d++)
            hex = hex && IsHex(p[k + 2 + d]);
        if (hex) {
            for (int32_t d = 0; d < 4; d++)
                low = low * 16 + HexValue(p[k + 2 + d]);
            if (low >= 0xDC00 && low < 0xE000) {
                *end = k + 6;
                return int32_t(CombineSurrogates(char16_t(v), char16_t(low)));
            }
        }
    }
    return int32_t(v);
}

// A character escape (after the backslash at p[at]): the control escapes,
// \cX, \0, \xHH, \u..., the syntax characters and /, and in a class \b and
// \-. Returns the code point, or -1 with the error set.
static int32_t CharacterEscape(Translator *x, int32_t at, bool in_class, int32_t *end)
{
    const char16_t *p = x->p;
    int32_t n = x->n;
    char16_t d = p[at + 1];
    *end = at + 2;
    switch (d) {
    case u'f':
        return 0xC;
    case u'n':
        return 0xA;
    case u'r':
        return 0xD;
    case u't':
        return 0x9;
    case u'v':
        return 0xB;
    case u'c':
        if (at + 2 < n && IsAsciiLetter(p[at + 2])) {
            *end = at + 3;
            return p[at + 2] % 32;
        }
        return FailCode(x, "\\c needs a letter A to Z", at);
    case u'0':
        if (at + 2 < n && IsDigit(p[at + 2]))
            return FailCode(x, "\\0 followed by a digit (an octal escape)", at);
        return 0;
    case u'x':
        if (at + 3 < n && IsHex(p[at + 2]) && IsHex(p[at + 3])) {
            *end = at + 4;
            return int32_t(HexValue(p[at + 2]) * 16 + HexValue(p[at + 3]));
        }
        return FailCode(x, "\\x needs two hex digits", at);
    case u'u':
        return UnicodeEscape(x, at, end);
    case u'/':
        return u'/';
    case u'b':
        if (in_class)
            return 0x8;
        break;
    case u'-':
        if (in_class)
            return u'-';
        break;
    default:
        if (IsSyntaxCharacter(d))
            return d;
        break;
    }
    if (IsDigit(d))
        return FailCode(x, in_class ? "a back reference inside a class" : "no such group", at);
    return FailCode(x, "invalid escape", at);
}

// Whether a \u-escaped or written code point is a lone surrogate, which
// PCRE2's UTF mode cannot hold.
static bool LoneSurrogate(Translator *x, int32_t cp, int32_t at)
{
    if (!x->placeholders && cp >= 0 && IsSurrogateCodePoint(uint32_t(cp))) {
        x->t->needs_placeholders = x->t->error == nullptr;
        return !Fail(x, "a lone surrogate", at);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Class escapes: \d \D \w \W \s \S \p{..} \P{..}.

namespace {

// A class escape: a set of ranges, or a property that PCRE2 names.
struct ClassEscape {
    Set set;              // the ranges, when property is null
    const char *prefix;   // "sc:" or "scx:" or ""
    const char *property; // PCRE2's name, null for a set
    bool negated;         // \P
};

} // namespace

static bool SameAscii(const char16_t *p, int32_t from, int32_t to, const char *ascii)
{
    int32_t i = from;
    for (; *ascii != 0; ascii++, i++)
        if (i == to || p[i] != char16_t(*ascii))
            return false;
    return i == to;
}

static const PropertyName *FindProperty(const char16_t *p, int32_t from, int32_t to,
                                        PropertyKind kind)
{
    for (const PropertyName &name : kPropertyNames)
        if (name.kind == kind && SameAscii(p, from, to, name.name))
            return &name;
    return nullptr;
}

// \p{...} at p[at] (the backslash): the name in the forms JavaScript
// accepts, and a lone script name (Han, Hiragana) as Script=.
static bool PropertyEscape(Translator *x, int32_t at, ClassEscape *e, int32_t *end)
{
    const char16_t *p = x->p;
    int32_t n = x->n;
    e->negated = p[at + 1] == u'P';
    e->prefix = "";
    if (at + 2 >= n || p[at + 2] != u'{')
        return Fail(x, "\\p needs a property in braces: \\p{...}", at);
    int32_t from = at + 3;
    int32_t close = from;
    int32_t eq = -1;
    while (close < n && p[close] != u'}') {
        if (p[close] == u'=' && eq < 0)
            eq = close;
        close++;
    }
    if (close == n)
        return Fail(x, "missing } after \\p{", at);
    *end = close + 1;
    const PropertyName *name = nullptr;
    if (eq >= 0) {
        if (SameAscii(p, from, eq, "General_Category") || SameAscii(p, from, eq, "gc"))
            name = FindProperty(p, eq + 1, close, kGeneralCategory);
        else if (SameAscii(p, from, eq, "Script") || SameAscii(p, from, eq, "sc")) {
            name = FindProperty(p, eq + 1, close, kScript);
            e->prefix = "sc:";
        } else if (SameAscii(p, from, eq, "Script_Extensions") || SameAscii(p, from, eq, "scx")) {
            name = FindProperty(p, eq + 1, close, kScript);
            e->prefix = "scx:";
        }
    } else {
        name = FindProperty(p, from, close, kGeneralCategory);
        if (name == nullptr)
            name = FindProperty(p, from, close, kBinary);
        if (name == nullptr) {
            name = FindProperty(p, from, close, kScript);
            e->prefix = "sc:";
        }
    }
    if (name == nullptr)
        return Fail(x, "unknown property name", at);
    e->property = name->pcre2;
    return true;
}

// The ranges case folding adds to a property under i, or null.
static const FoldedAdd *FoldedAddsOf(const char *prefix, const char *property, bool negated)
{
    for (int32_t k = 0; kFoldedAdds[k].pcre2 != nullptr; k++) {
        const char *name = kFoldedAdds[k].pcre2;
        const char *a = prefix;
        while (*a != 0 && *a == *name) {
            a++;
            name++;
        }
        if (*a != 0)
            continue;
        const char *b = property;
        while (*b != 0 && *b == *name) {
            b++;
            name++;
        }
        if (*b == 0 && *name == 0 && kFoldedAdds[k].negated == negated)
            return &kFoldedAdds[k];
    }
    return nullptr;
}

// Reads the class escape at p[at] (a backslash and one of dDwWsSpP).
static bool ReadClassEscape(Translator *x, int32_t at, ClassEscape *e, int32_t *end)
{
    char16_t d = x->p[at + 1];
    *e = ClassEscape{};
    *end = at + 2;
    switch (d) {
    case u'd':
    case u'D':
        SetOf(kDigitRanges, &e->set);
        break;
    case u'w':
    case u'W':
        if (x->ignore_case)
            SetOf(kWordFoldedRanges, &e->set);
        else
            SetOf(kWordRanges, &e->set);
        break;
    case u's':
    case u'S':
        SetOf(kSpaceRanges, &e->set);
        break;
    default:
        return PropertyEscape(x, at, e, end);
    }
    if (d == u'D' || d == u'W' || d == u'S')
        Complement(&e->set);
    return true;
}

// The members of a class escape, inside a PCRE2 class.
static void EmitClassEscapeMembers(Translator *x, const ClassEscape &e, int32_t source)
{
    if (e.property == nullptr) {
        EmitSet(x, e.set, source);
        return;
    }
    // The properties PCRE2 spells otherwise, or not at all.
    const char *name = e.property;
    bool special = e.prefix[0] == 0;
    if (special && SameAscii(u"ASCII", 0, 5, name)) {
        Set s{};
        s.r[s.n++] = Range{0, 0x7F};
        if (e.negated)
            Complement(&s);
        EmitSet(x, s, source);
    } else if (special && SameAscii(u"Any", 0, 3, name)) {
        if (!e.negated)
            Emit(x, "\\x{0}-\\x{10FFFF}", source);
    } else if (special && SameAscii(u"Assigned", 0, 8, name)) {
        Emit(x, e.negated ? "\\p{Cn}" : "\\P{Cn}", source);
    } else if (x->placeholders && (SameAscii(u"Cs", 0, 2, name) || SameAscii(u"Co", 0, 2, name))) {
        // The placeholders are surrogates, not private use.
        Set s{};
        if (name[1] == 's') {
            s.r[s.n++] = Range{0xD800, 0xDFFF};
        } else {
            s.r[s.n++] = Range{0xE000, 0xF8FF};
            s.r[s.n++] = Range{0xF0000, 0xFFFFD};
            s.r[s.n++] = Range{0x100000, 0x10FFFD};
        }
        if (e.negated)
            Complement(&s);
        EmitSet(x, s, source);
    } else {
        Emit(x, e.negated ? "\\P{" : "\\p{", source);
        Emit(x, e.prefix, source);
        Emit(x, name, source);
        Emit(x, "}", source);
    }
    if (x->ignore_case) {
        const FoldedAdd *adds = FoldedAddsOf(e.prefix, name, e.negated);
        if (adds != nullptr) {
            int32_t from = adds->from;
            int32_t to = (adds + 1)->from;
            for (int32_t k = from; k < to; k++) {
                Range r{kFoldedRanges[k][0], kFoldedRanges[k][1]};
                EmitRanges(x, &r, 1, source);
            }
        }
    }
}

// Whether a class escape matches nothing (\P{Any}).
static bool EmptyClassEscape(const ClassEscape &e)
{
    return e.property != nullptr && e.negated && e.prefix[0] == 0 &&
           SameAscii(u"Any", 0, 3, e.property);
}

// ---------------------------------------------------------------------------
// The pattern.

static bool Disjunction(Translator *x, bool *nullable);

// A capturing group of the pattern opens: its number in the translation.
static void OpenGroup(Translator *x)
{
    x->js_groups++;
    x->pcre2_groups++;
    if (x->js_groups <= kGroupMaximum)
        x->t->group_of[x->js_groups] = x->pcre2_groups;
}

// A character class at p[i] (the [).
static bool CharacterClass(Translator *x)
{
    const char16_t *p = x->p;
    int32_t n = x->n;
    int32_t open = x->i;
    int32_t k = open + 1;
    bool negated = k < n && p[k] == u'^';
    if (negated)
        k++;
    // A first pass finds whether the class has a member, so that [] and
    // [^] are written as PCRE2 reads them.
    int32_t start = x->t->n;
    Emit(x, negated ? "[^" : "[", open);
    bool members = false;
    while (true) {
        if (k >= n)
            return Fail(x, "missing ] at the end of a character class", open);
        if (p[k] == u']')
            break;
        int32_t atom_at = k;
        int32_t lo = -1;
        ClassEscape escape{};
        bool is_escape = false;
        if (p[k] == u'\\') {
            if (k + 1 >= n)
                return Fail(x, "\\ at the end of the pattern", k);
            char16_t d = p[k + 1];
            if (d == u'd' || d == u'D' || d == u'w' || d == u'W' || d == u's' || d == u'S' ||
                d == u'p' || d == u'P') {
                if (!ReadClassEscape(x, k, &escape, &k))
                    return false;
                is_escape = true;
            } else {
                lo = CharacterEscape(x, k, true, &k);
                if (lo < 0)
                    return false;
            }
        } else {
            int32_t width = 1;
            lo = int32_t(CodePointAt(p, k, n, &width));
            k += width;
        }
        if (LoneSurrogate(x, lo, atom_at))
            return false;
        // A range: atom - atom, unless the - is the last before ].
        if (k + 1 < n && p[k] == u'-' && p[k + 1] != u']') {
            int32_t dash = k;
            int32_t hi_at = k + 1;
            int32_t hi = -1;
            k = hi_at;
            if (p[k] == u'\\') {
                if (k + 1 >= n)
                    return Fail(x, "\\ at the end of the pattern", k);
                char16_t d = p[k + 1];
                if (d == u'd' || d == u'D' || d == u'w' || d == u'W' || d == u's' || d == u'S' ||
                    d == u'p' || d == u'P')
                    return Fail(x, "a class escape as the end of a range", dash);
                hi = CharacterEscape(x, k, true, &k);
                if (hi < 0)
                    return false;
            } else {
                int32_t width = 1;
                hi = int32_t(CodePointAt(p, k, n, &width));
                k += width;
            }
            if (LoneSurrogate(x, hi, hi_at))
                return false;
            if (is_escape)
                return Fail(x, "a class escape as the start of a range", atom_at);
            if (lo > hi)
                return Fail(x, "range out of order in character class", atom_at);
            Range r{uint32_t(lo), uint32_t(hi)};
            EmitRanges(x, &r, 1, atom_at);
            members = true;
            continue;
        }
        if (is_escape) {
            if (!EmptyClassEscape(escape)) {
                EmitClassEscapeMembers(x, escape, atom_at);
                members = true;
            }
        } else {
            Range r{uint32_t(lo), uint32_t(lo)};
            EmitRanges(x, &r, 1, atom_at);
            members = true;
        }
    }
    x->i = k + 1;
    if (!members) {
        // [] matches nothing and [^] any character; PCRE2 would read the ]
        // as a member.
        x->t->n = start;
        Emit(x, negated ? "[\\x{0}-\\x{10FFFF}]" : "(?:(?!))", open);
        return true;
    }
    Emit(x, "]", k);
    return true;
}

// A class escape outside a class.
static void EmitClassEscape(Translator *x, const ClassEscape &e, int32_t source)
{
    if (EmptyClassEscape(e)) {
        Emit(x, "(?:(?!))", source);
        return;
    }
    Emit(x, "[", source);
    EmitClassEscapeMembers(x, e, source);
    Emit(x, "]", source);
}

static void EmitWordClass(Translator *x, int32_t source)
{
    Emit(x, "[", source);
    if (x->ignore_case)
        EmitRanges(x, kWordFoldedRanges, 6, source);
    else
        EmitRanges(x, kWordRanges, 4, source);
    Emit(x, "]", source);
}

// \b or \B as lookarounds on JavaScript's word characters.
static void EmitWordBoundary(Translator *x, bool boundary, int32_t source)
{
    Emit(x, "(?:(?<=", source);
    EmitWordClass(x, source);
    Emit(x, boundary ? ")(?!" : ")(?=", source);
    EmitWordClass(x, source);
    Emit(x, ")|(?<!", source);
    EmitWordClass(x, source);
    Emit(x, boundary ? ")(?=" : ")(?!", source);
    EmitWordClass(x, source);
    Emit(x, "))", source);
}

// Any character but a line terminator: ^ under m is where none stands
// before, $ where none comes after.
static void EmitNotLineTerminator(Translator *x, int32_t source)
{
    Emit(x, "[^", source);
    EmitRanges(x, kLineTerminatorRanges, 3, source);
    Emit(x, "]", source);
}

// A decimal number at p[k], at most past 10 digits saturated.
static uint64_t Decimal(const char16_t *p, int32_t n, int32_t *k)
{
    uint64_t v = 0;
    while (*k < n && IsDigit(p[*k])) {
        if (v < 100000000000ull)
            v = v * 10 + uint64_t(p[*k] - u'0');
        (*k)++;
    }
    return v;
}

namespace {

// A quantifier as written: p[from, to) (its lazy ? included).
struct Repeat {
    int32_t from;
    int32_t to;
    uint64_t min;
    uint64_t max;
    bool open; // no upper bound
    bool lazy;
};

} // namespace

// A quantifier at p[i]: *, +, ?, {n}, {n,}, {n,m}. Returns 0 when there is
// none, 1 when one was read, -1 on an error.
static int32_t Quantifier(Translator *x, bool quantifiable, Repeat *r)
{
    const char16_t *p = x->p;
    int32_t n = x->n;
    int32_t k = x->i;
    if (k >= n)
        return 0;
    char16_t c = p[k];
    int32_t from = k;
    *r = Repeat{};
    if (c == u'*' || c == u'+' || c == u'?') {
        r->min = c == u'+' ? 1 : 0;
        r->max = c == u'?' ? 1 : 0;
        r->open = c != u'?';
        k++;
    } else if (c == u'{') {
        int32_t j = k + 1;
        if (j >= n || !IsDigit(p[j]))
            return FailCode(x, "lone { (a quantifier is {n}, {n,} or {n,m}; a brace is \\{)", k);
        uint64_t lo = Decimal(p, n, &j);
        uint64_t hi = lo;
        bool open = false;
        if (j < n && p[j] == u',') {
            j++;
            if (j < n && IsDigit(p[j]))
                hi = Decimal(p, n, &j);
            else
                open = true;
        }
        if (j >= n || p[j] != u'}')
            return FailCode(x, "incomplete quantifier (a brace is \\{)", k);
        if (!open && hi < lo)
            return FailCode(x, "numbers out of order in {} quantifier", k);
        if (lo > kQuantifierBoundMaximum || (!open && hi > kQuantifierBoundMaximum))
            return FailCode(x, "a quantifier bound past 65535", k);
        r->min = lo;
        r->max = hi;
        r->open = open;
        k = j + 1;
    } else {
        return 0;
    }
    if (!quantifiable)
        return FailCode(x, "nothing to repeat", from);
    if (k < n && p[k] == u'?') {
        r->lazy = true;
        k++;
    }
    r->from = from;
    r->to = k;
    x->i = k;
    return 1;
}

static void EmitNumber(Translator *x, uint64_t v, int32_t source)
{
    char digits[24];
    int32_t d = 0;
    do {
        digits[d++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    char text[24];
    int32_t w = 0;
    while (d > 0)
        text[w++] = digits[--d];
    text[w] = 0;
    Emit(x, text, source);
}

// {min,max} or {min,} and the lazy ?.
static void EmitBounds(Translator *x, uint64_t min, uint64_t max, bool open, bool lazy,
                       int32_t source)
{
    Emit(x, "{", source);
    EmitNumber(x, min, source);
    if (open || max != min) {
        Emit(x, ",", source);
        if (!open)
            EmitNumber(x, max, source);
    }
    Emit(x, "}", source);
    if (lazy)
        Emit(x, "?", source);
}

// The end of a repetition that may not match nothing: the callout fails it
// when it ends where its marker group began.
static void EmitNonEmptyCheck(Translator *x, uint32_t marker, int32_t source)
{
    Emit(x, "(?C{", source);
    EmitNumber(x, marker, source);
    Emit(x, "}))", source);
}

// A group name at p[k] (after "(?<" or "\k<"), up to its >. Decodes it
// into the names buffer; returns its length, or -1 with the error set.
static int32_t GroupName(Translator *x, int32_t k, char16_t *name, int32_t capacity, int32_t *end)
{
    const char16_t *p = x->p;
    int32_t n = x->n;
    int32_t w = 0;
    int32_t at = k;
    while (true) {
        if (k >= n)
            return FailCode(x, "missing > after a group name", at);
        if (p[k] == u'>')
            break;
        int32_t cp_at = k;
        int32_t cp = -1;
        if (p[k] == u'\\') {
            if (k + 1 < n && p[k + 1] == u'u')
                cp = UnicodeEscape(x, k, &k);
            else
                return FailCode(x, "invalid group name", cp_at);
            if (cp < 0)
                return -1;
        } else {
            int32_t width = 1;
            cp = int32_t(CodePointAt(p, k, n, &width));
            k += width;
        }
        bool start = w == 0;
        bool ok;
        if (cp < 0x80)
            ok = IsAsciiLetter(char16_t(cp)) || cp == u'$' || cp == u'_' ||
                 (!start && IsDigit(char16_t(cp)));
        else if (IsSurrogateCodePoint(uint32_t(cp)))
            ok = false;
        else if (!start && (cp == 0x200C || cp == 0x200D))
            ok = true;
        else
            ok = x->identifier == nullptr || x->identifier(uint32_t(cp), start);
        if (!ok)
            return FailCode(x, "invalid group name", cp_at);
        if (w + 2 > capacity)
            return FailCode(x, "the group names are too long", cp_at);
        if (cp >= 0x10000) {
            name[w++] = HighSurrogateOf(uint32_t(cp));
            name[w++] = LowSurrogateOf(uint32_t(cp));
        } else {
            name[w++] = char16_t(cp);
        }
    }
    if (w == 0)
        return FailCode(x, "invalid group name", at);
    *end = k + 1;
    return w;
}

static int32_t FindName(const PatternTranslation *t, const char16_t *name, int32_t length)
{
    for (int32_t k = 0; k < t->name_count; k++) {
        if (t->name_length[k] != length)
            continue;
        bool same = true;
        for (int32_t j = 0; j < length && same; j++)
            same = t->names[t->name_at[k] + j] == name[j];
        if (same)
            return k;
    }
    return -1;
}

static void EmitGroupReference(Translator *x, uint32_t group, int32_t source)
{
    char text[24] = "(?:\\g{";
    int32_t w = 6;
    char digits[12];
    int32_t d = 0;
    do {
        digits[d++] = char('0' + group % 10);
        group /= 10;
    } while (group > 0);
    while (d > 0)
        text[w++] = digits[--d];
    text[w++] = '}';
    text[w++] = ')';
    text[w] = 0;
    Emit(x, text, source);
}

// One term: an assertion, or an atom and its quantifier. *term_nullable
// receives whether it can match nothing.
//
// JavaScript fails a repetition past the minimum that matches nothing (and
// goes back into it for a longer match); PCRE2 ends the loop there and
// goes on. A repeated atom that can match nothing is therefore written
// with a marker group at the start of each repetition past the minimum
// and a callout at its end that fails it when it is empty: (X)* becomes
// (?:()(X)(?C{m}))*; with a minimum, X{2,} becomes X{2}(?:()X(?C{m}))*
// when X holds no group (a copy of a group would be a second group).
static bool Term(Translator *x, bool *term_nullable)
{
    const char16_t *p = x->p;
    int32_t n = x->n;
    int32_t at = x->i;
    char16_t c = p[at];
    bool quantifiable = true;
    bool nullable = false;
    PatternTranslation *t = x->t;
    uint32_t marker = 0;
    if (x->pass > 0 && at < kMarkCapacity && t->marked[at]) {
        Emit(x, "(?:(", at);
        marker = ++x->pcre2_groups;
        Emit(x, ")", at);
    }
    int32_t atom_units = t->n;
    uint32_t groups_before = x->pcre2_groups;
    switch (c) {
    case u'^':
        if (x->multiline) {
            Emit(x, "(?<!", at);
            EmitNotLineTerminator(x, at);
            Emit(x, ")", at);
        } else {
            Emit(x, "\\A", at);
        }
        x->i = at + 1;
        quantifiable = false;
        break;
    case u'$':
        if (x->multiline) {
            Emit(x, "(?!", at);
            EmitNotLineTerminator(x, at);
            Emit(x, ")", at);
        } else {
            Emit(x, "\\z", at);
        }
        x->i = at + 1;
        quantifiable = false;
        break;
    case u'.':
        if (x->dot_all) {
            Emit(x, "[\\x{0}-\\x{10FFFF}]", at);
        } else {
            EmitNotLineTerminator(x, at);
        }
        x->i = at + 1;
        break;
    case u'[':
        if (!CharacterClass(x))
            return false;
        break;
    case u'(': {
        int32_t k = at + 1;
        if (k < n && p[k] == u'?') {
            k++;
            if (k < n && (p[k] == u'=' || p[k] == u'!')) {
                Emit(x, p[k] == u'=' ? "(?=" : "(?!", at);
                k++;
                quantifiable = false;
            } else if (k + 1 < n && p[k] == u'<' && (p[k + 1] == u'=' || p[k + 1] == u'!')) {
                Emit(x, p[k + 1] == u'=' ? "(?<=" : "(?<!", at);
                k += 2;
                quantifiable = false;
            } else if (k < n && p[k] == u':') {
                Emit(x, "(?:", at);
                k++;
            } else if (k < n && p[k] == u'<') {
                char16_t name[kGroupNameUnits];
                int32_t length = GroupName(x, k + 1, name, kGroupNameUnits, &k);
                if (length < 0)
                    return false;
                // The name's group was counted by the first pass: find it.
                int32_t found = FindName(x->t, name, length);
                if (found < 0)
                    return Fail(x, "invalid group name", at);
                Emit(x, "(", at);
                OpenGroup(x);
            } else {
                return Fail(x, "invalid group: (? is followed by :, =, !, <= , <! or <name>", at);
            }
        } else {
            Emit(x, "(", at);
            OpenGroup(x);
        }
        x->i = k;
        if (++x->depth > 200)
            return Fail(x, "parentheses are too deeply nested", at);
        if (!Disjunction(x, &nullable))
            return false;
        x->depth--;
        if (x->i >= n || p[x->i] != u')')
            return Fail(x, "missing closing parenthesis", at);
        Emit(x, ")", x->i);
        x->i++;
        break;
    }
    case u')':
        return Fail(x, "unmatched closing parenthesis", at);
    case u'*':
    case u'+':
    case u'?':
        return Fail(x, "nothing to repeat", at);
    case u'{':
        if (at + 1 < n && IsDigit(p[at + 1]))
            return Fail(x, "nothing to repeat", at);
        return Fail(x, "lone { (a brace is written \\{)", at);
    case u'}':
        return Fail(x, "lone } (a brace is written \\})", at);
    case u']':
        return Fail(x, "lone ] (a bracket is written \\])", at);
    case u'\\': {
        if (at + 1 >= n)
            return Fail(x, "\\ at the end of the pattern", at);
        char16_t d = p[at + 1];
        if (d == u'b' || d == u'B') {
            if (x->ignore_case)
                EmitWordBoundary(x, d == u'b', at);
            else
                Emit(x, d == u'b' ? "\\b" : "\\B", at);
            x->i = at + 2;
            quantifiable = false;
        } else if (d == u'd' || d == u'D' || d == u'w' || d == u'W' || d == u's' || d == u'S' ||
                   d == u'p' || d == u'P') {
            ClassEscape e;
            int32_t end = at;
            if (!ReadClassEscape(x, at, &e, &end))
                return false;
            EmitClassEscape(x, e, at);
            x->i = end;
        } else if (d >= u'1' && d <= u'9') {
            int32_t k = at + 1;
            uint64_t group = Decimal(p, n, &k);
            if (group > x->t->groups)
                return Fail(x, "no such group (a back reference past the last group)", at);
            EmitGroupReference(x, t->group_ref[group], at);
            nullable = true;
            x->i = k;
        } else if (d == u'k') {
            if (at + 2 >= n || p[at + 2] != u'<')
                return Fail(x, "\\k needs a group name: \\k<name>", at);
            char16_t name[kGroupNameUnits];
            int32_t end = at;
            int32_t length = GroupName(x, at + 3, name, kGroupNameUnits, &end);
            if (length < 0)
                return false;
            int32_t found = FindName(x->t, name, length);
            if (found < 0)
                return Fail(x, "no group of that name", at);
            EmitGroupReference(x, t->group_ref[x->t->name_group[found]], at);
            nullable = true;
            x->i = end;
        } else {
            int32_t end = at;
            int32_t cp = CharacterEscape(x, at, false, &end);
            if (cp < 0)
                return false;
            if (LoneSurrogate(x, cp, at))
                return false;
            EmitAtomCodePoint(x, uint32_t(cp), at);
            x->i = end;
        }
        break;
    }
    default: {
        int32_t width = 1;
        uint32_t cp = CodePointAt(p, at, n, &width);
        if (LoneSurrogate(x, int32_t(cp), at))
            return false;
        if ((cp < 0x80 && !IsAsciiLetter(char16_t(cp)) && !IsDigit(char16_t(cp))) ||
            IsSurrogateCodePoint(cp))
            EmitAtomCodePoint(x, cp, at); // never one of PCRE2's own (#, space in x mode)
        else
            for (int32_t k = 0; k < width; k++)
                EmitUnit(x, p[at + k], at);
        x->i = at + width;
        break;
    }
    }
    if (!quantifiable)
        nullable = true; // an assertion
    Repeat r;
    int32_t q = Quantifier(x, quantifiable, &r);
    if (q < 0)
        return false;
    *term_nullable = nullable || (q > 0 && r.min == 0);
    bool loops = q > 0 && (r.open || r.max > r.min);
    if (marker != 0) {
        EmitNonEmptyCheck(x, marker, at);
        EmitBounds(x, r.min, r.max, r.open, r.lazy, r.from);
    } else if (q > 0 && nullable && loops && r.min == 0) {
        // Marked in the next pass.
        if (x->pass == 0 && at < kMarkCapacity)
            t->marked[at] = 1;
        EmitBounds(x, r.min, r.max, r.open, r.lazy, r.from);
    } else if (q > 0 && nullable && loops && x->pcre2_groups == groups_before &&
               t->n - atom_units <= kTranslatedCapacity / 4) {
        // The minimum as written, then a marked copy for the rest.
        int32_t atom_end = t->n;
        EmitBounds(x, r.min, r.min, false, false, r.from);
        Emit(x, "(?:(", r.from);
        uint32_t copy_marker = ++x->pcre2_groups;
        Emit(x, ")", r.from);
        for (int32_t k = atom_units; k < atom_end && !x->overflow; k++)
            EmitUnit(x, t->units[k], t->from[k]);
        EmitNonEmptyCheck(x, copy_marker, r.from);
        EmitBounds(x, 0, r.max - r.min, r.open, r.lazy, r.from);
    } else if (q > 0) {
        for (int32_t j = r.from; j < r.to; j++)
            EmitUnit(x, p[j], j);
    }
    // A quantified assertion is an error above; a quantifier after a
    // quantifier is nothing to repeat.
    if (q > 0 && x->i < n &&
        (p[x->i] == u'*' || p[x->i] == u'+' || p[x->i] == u'?' ||
         (p[x->i] == u'{' && x->i + 1 < n && IsDigit(p[x->i + 1]))))
        return Fail(x, "nothing to repeat", x->i);
    return true;
}

static bool Disjunction(Translator *x, bool *nullable)
{
    *nullable = false;
    while (true) {
        bool alternative = true;
        while (x->i < x->n && x->p[x->i] != u'|' && x->p[x->i] != u')') {
            bool term = false;
            if (!Term(x, &term))
                return false;
            alternative = alternative && term;
        }
        *nullable = *nullable || alternative;
        if (x->i < x->n && x->p[x->i] == u'|') {
            EmitUnit(x, u'|', x->i);
            x->i++;
            continue;
        }
        return true;
    }
}

// The first pass: counts the capturing groups and reads their names, so
// that a back reference may come before its group.
static bool CountGroups(Translator *x)
{
    const char16_t *p = x->p;
    int32_t n = x->n;
    PatternTranslation *t = x->t;
    bool in_class = false;
    int32_t used = 0;
    for (int32_t k = 0; k < n; k++) {
        char16_t c = p[k];
        if (c == u'\\') {
            k++;
            continue;
        }
        if (in_class) {
            if (c == u']')
                in_class = false;
            continue;
        }
        if (c == u'[') {
            in_class = true;
            continue;
        }
        if (c != u'(')
            continue;
        if (k + 1 < n && p[k + 1] == u'?') {
            if (!(k + 2 < n && p[k + 2] == u'<') ||
                (k + 3 < n && (p[k + 3] == u'=' || p[k + 3] == u'!')))
                continue;
            t->groups++;
            char16_t *name = t->names + used;
            int32_t end = k;
            int32_t length = GroupName(x, k + 3, name, kGroupNameUnits - used, &end);
            if (length < 0)
                return false;
            if (FindName(t, name, length) >= 0)
                return Fail(x, "a group name used twice", k);
            if (t->name_count == kGroupNameMaximum)
                return Fail(x, "too many named groups", k);
            t->name_at[t->name_count] = used;
            t->name_length[t->name_count] = length;
            t->name_group[t->name_count] = t->groups;
            t->name_count++;
            used += length;
            k = end - 1;
            continue;
        }
        t->groups++;
    }
    return true;
}

bool TranslatePattern(const char16_t *p, int32_t n, uint32_t flags, IdentifierTest identifier,
                      PatternTranslation *t)
{
    t->n = 0;
    t->groups = 0;
    t->name_count = 0;
    t->error = nullptr;
    t->error_at = 0;
    Translator x{};
    x.p = p;
    x.n = n;
    x.ignore_case = (flags & kRuleFlagIgnoreCase) != 0;
    x.multiline = (flags & kRuleFlagMultiline) != 0;
    x.dot_all = (flags & kRuleFlagDotAll) != 0;
    x.placeholders = (flags & kPatternForPlaceholders) != 0;
    t->needs_placeholders = false;
    x.identifier = identifier;
    x.t = t;
    for (int32_t k = 0; k < kMarkCapacity; k++)
        t->marked[k] = 0;
    bool ok = CountGroups(&x);
    if (ok && t->groups > kGroupMaximum)
        ok = Fail(&x, "too many groups", 0);
    for (uint32_t k = 0; ok && k <= t->groups; k++)
        t->group_ref[k] = t->group_of[k] = k;
    for (int32_t pass = 0; ok && pass < 3; pass++) {
        // The passes write the same pattern but for the markers and the
        // numbers: the last uses the numbers the one before found.
        x.pass = pass;
        x.i = 0;
        x.depth = 0;
        x.js_groups = 0;
        x.pcre2_groups = 0;
        x.overflow = false;
        t->n = 0;
        bool nullable = false;
        ok = Disjunction(&x, &nullable);
        for (uint32_t k = 0; ok && k <= t->groups; k++)
            t->group_ref[k] = t->group_of[k];
        t->pcre2_groups = x.pcre2_groups;
        if (ok && x.i < n)
            ok = Fail(&x, "unmatched closing parenthesis", x.i);
    }
    if (ok && x.overflow)
        ok = Fail(&x, "the pattern is too long once translated", 0);
    t->from[t->n < kTranslatedCapacity ? t->n : kTranslatedCapacity] = n;
    if (!ok)
        t->n = 0;
    return ok;
}
