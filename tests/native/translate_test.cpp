// The pure half of the rules: a JavaScript pattern and PCRE2's translation
// of it, the source map, and what JavaScript refuses under u (with the
// position a user counts), without a load or a cleanup.
#include <gtest/gtest.h>

#include <string>

#include "rules/rules.h"
#include "rules/translate.h"
#include "test_util.h"

namespace {

// Gives the translation, or "error: " and the message, so that a pattern refused by surprise shows
// its reason in the failed comparison.
std::u16string Translated(const std::u16string &pattern, uint32_t flags)
{
    // One object serves all calls and is overwritten by the next, so the result is copied into a
    // string before returning.
    static PatternTranslation t;
    if (!TranslatePattern(pattern.data(), int32_t(pattern.size()), flags, nullptr, &t))
        return u"error: " +
               std::u16string(t.error, t.error + std::char_traits<char>::length(t.error));
    return std::u16string(t.units, t.units + t.n);
}

const uint32_t I = kRuleFlagIgnoreCase;
const uint32_t M = kRuleFlagMultiline;
const uint32_t S = kRuleFlagDotAll;

// The comparison is by exact text: a translation that means the same but is spelled otherwise, say
// with ranges in another order, fails and needs its row changed. Classes such as \d are written
// out as code points, which keeps them at JavaScript's meaning whatever PCRE2's options make of
// its own \d.
TEST(Translate, EachConstructAsPcre2ReadsIt)
{
    struct Case {
        const char *what;
        // The pattern as JavaScript's RegExp would receive it. The C++ literal doubles each
        // backslash, so \\s here is the two characters \s.
        std::u16string pattern;
        uint32_t flags;
        // Anchors are spelled out. Without M, $ becomes \z because PCRE2's own $ also matches
        // before a final newline. With M, ^ becomes "not preceded by something other than a line
        // terminator"; the double negative is needed so that it holds at the start of the text
        // too, where a plain lookbehind would find nothing.
        std::u16string pcre2;
    };
    const Case cases[] = {
        {"letters and digits as written", u"ab1", 0, u"ab1"},
        {"ASCII punctuation as a code point", u"a#- ", 0, u"a\\x{23}\\x{2D}\\x{20}"},
        {"\\s: JavaScript's spaces, not U+0085 or U+180E", u"\\s", 0,
         u"[\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}-\\x{2029}\\x{202F}"
         u"\\x{205F}\\x{3000}\\x{FEFF}]"},
        {"\\S in a class: the complement, U+FEFF out", u"[\\S]", 0,
         u"[\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
         u"\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}"
         u"\\x{3001}-\\x{FEFE}\\x{FF00}-\\x{10FFFF}]"},
        {"\\d", u"\\d", 0, u"[\\x{30}-\\x{39}]"},
        {"\\D in a negated class with a property", u"[^\\p{L}\\D]", 0,
         u"[^\\p{L}\\x{0}-\\x{2F}\\x{3A}-\\x{10FFFF}]"},
        {"\\w", u"\\w", 0, u"[\\x{30}-\\x{39}\\x{41}-\\x{5A}\\x{5F}\\x{61}-\\x{7A}]"},
        {"\\w under i: long s and the Kelvin sign", u"\\w", I,
         u"[\\x{30}-\\x{39}\\x{41}-\\x{5A}\\x{5F}\\x{61}-\\x{7A}\\x{17F}\\x{212A}]"},
        {"\\W under i leaves them out", u"\\W", I,
         u"[\\x{0}-\\x{2F}\\x{3A}-\\x{40}\\x{5B}-\\x{5E}\\x{60}\\x{7B}-\\x{17E}\\x{180}-"
         u"\\x{2129}\\x{212B}-\\x{10FFFF}]"},
        {"\\b", u"\\b", 0, u"\\b"},
        {"\\b under i: lookarounds on the folded word characters", u"\\B", I,
         u"(?:(?<=[\\x{30}-\\x{39}\\x{41}-\\x{5A}\\x{5F}\\x{61}-\\x{7A}\\x{17F}\\x{212A}])(?=["
         u"\\x{30}-\\x{39}\\x{41}-\\x{5A}\\x{5F}\\x{61}-\\x{7A}\\x{17F}\\x{212A}])|(?<![\\x{30}-"
         u"\\x{39}\\x{41}-\\x{5A}\\x{5F}\\x{61}-\\x{7A}\\x{17F}\\x{212A}])(?![\\x{30}-\\x{39}"
         u"\\x{41}-\\x{5A}\\x{5F}\\x{61}-\\x{7A}\\x{17F}\\x{212A}]))"},
        {". without s", u".", 0, u"[^\\x{A}\\x{D}\\x{2028}-\\x{2029}]"},
        {". with s", u".", S, u"[\\x{0}-\\x{10FFFF}]"},
        {"^ and $ without m: the text's ends", u"^a$", 0, u"\\Aa\\z"},
        {"^ and $ with m: JavaScript's four line terminators, CR and LF apart", u"^$", M,
         u"(?<![^\\x{A}\\x{D}\\x{2028}-\\x{2029}])(?![^\\x{A}\\x{D}\\x{2028}-\\x{2029}])"},
        {"an empty class matches nothing, quantified too", u"[]*", 0, u"(?:(?!))*"},
        {"[^] any character", u"[^]", 0, u"[\\x{0}-\\x{10FFFF}]"},
        {"\\p{Han} alone is Script=", u"\\p{Han}", 0, u"[\\p{sc:Hani}]"},
        {"\\p{Katakana} alone is Script=", u"\\p{Katakana}", 0, u"[\\p{sc:Kana}]"},
        {"Script_Extensions= as written", u"\\p{scx=Hira}", 0, u"[\\p{scx:Hira}]"},
        {"long General_Category names", u"\\p{Lowercase_Letter}\\p{General_Category=Letter}", 0,
         u"[\\p{Ll}][\\p{L}]"},
        {"Assigned", u"\\p{Assigned}", 0, u"[\\P{Cn}]"},
        {"ASCII", u"\\P{ASCII}", 0, u"[\\x{80}-\\x{10FFFF}]"},
        {"a binary property by its short name", u"\\p{Alpha}", 0, u"[\\p{Alphabetic}]"},
        {"\\p{Lt} under i takes its case partners", u"\\p{Lt}", I,
         u"[\\p{Lt}\\x{1C4}\\x{1C6}-\\x{1C7}\\x{1C9}-\\x{1CA}\\x{1CC}\\x{1F1}\\x{1F3}\\x{1F80}-"
         u"\\x{1F87}\\x{1F90}-\\x{1F97}\\x{1FA0}-\\x{1FA7}\\x{1FB3}\\x{1FC3}\\x{1FF3}]"},
        {"\\p{Script=Han} under i: nothing to fold", u"\\p{Script=Han}", I, u"[\\p{sc:Hani}]"},
        {"\\u escapes: a pair is one code point", u"\\uD83D\\uDE00\\u{3042}\\x41", 0,
         u"\\x{1F600}\\x{3042}\\x{41}"},
        {"control escapes and \\0", u"\\n\\cJ\\0\\v", 0, u"\\x{A}\\x{A}\\x{0}\\x{B}"},
        {"named groups are numbered; \\k is the number", u"(?<$x>a)\\k<$x>", 0, u"(a)(?:\\g{1})"},
        {"a back reference before its group", u"\\1(a)", 0, u"(?:\\g{1})(a)"},
        {"[\\b] is a backspace, \\- a dash in a class", u"[\\b\\-]", 0, u"[\\x{8}\\x{2D}]"},
        {"a repetition that may match nothing: a marker group and the callout", u"(a?)*\\1", 0,
         u"(?:()(a?)(?C{1})){0,}(?:\\g{2})"},
        {"with a minimum: the minimum, then a marked copy", u"(?:x?){2,3}?", 0,
         u"(?:x?){2}(?:()(?:x?)(?C{1})){0,1}?"},
        {"a group with a minimum is not copied", u"(x?)+", 0, u"(x?)+"},
        {"lookarounds and lazy quantifiers as written", u"(?<=a)b+?(?!c)x{2,3}", 0,
         u"(?<=a)b+?(?!c)x{2,3}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Translated(c.pattern, c.flags), c.pcre2) << Show(Translated(c.pattern, c.flags));
    }
}

// A lone surrogate is refused for valid texts and written as its
// placeholder in the translation for placeholders, where the placeholders'
// own code points are no one's and U+D800..U+DFFF are theirs.
TEST(Translate, LoneSurrogatesAsPlaceholders)
{
    static PatternTranslation t;
    // The six characters of the escape, not a surrogate unit in the pattern itself.
    const std::u16string lone = u"\\uD842";
    // The refusal also sets needs_placeholders, and the same pattern then translates under
    // kPatternForPlaceholders.
    EXPECT_FALSE(TranslatePattern(lone.data(), int32_t(lone.size()), 0, nullptr, &t));
    EXPECT_TRUE(t.needs_placeholders);
    const uint32_t P = kPatternForPlaceholders;
    // A placeholder is 0x10F000 plus the surrogate's distance from 0xD800: D842 gives 10F042, and
    // the last, DFFF, gives 10F7FF.
    EXPECT_EQ(Translated(lone, P), u"\\x{10F042}");
    EXPECT_EQ(Translated(u"[\\uD800-\\uDFFF]", P), u"[\\x{10F000}-\\x{10F7FF}]");
    // No change is needed here: placeholders are private-use code points, which are no letters,
    // just as surrogates are none.
    EXPECT_EQ(Translated(u"\\P{L}", P), u"[\\P{L}]");
    // The placeholders 10F000 to 10F7FF are cut out of the range as written, which leaves 10EFFF
    // alone and 10F800 to 10FFFF.
    EXPECT_EQ(Translated(u"[\\u{10EFFF}-\\u{10FFFF}]", P), u"[\\x{10EFFF}\\x{10F800}-\\x{10FFFF}]");
    EXPECT_EQ(Translated(u"\\p{Cs}", P), u"[\\x{10F000}-\\x{10F7FF}]");
    // Private use is written as ranges, as \p{Co} itself would take in the placeholders; its last
    // block is split around them.
    EXPECT_EQ(Translated(u"\\p{Co}", P),
              u"[\\x{E000}-\\x{F8FF}\\x{F0000}-\\x{FFFFD}\\x{100000}-\\x{10EFFF}\\x{10F800}-"
              u"\\x{10FFFD}]");
    EXPECT_EQ(Translated(u"\\W", P).find(u"\\x{D800}"), std::u16string::npos);
}

TEST(Translate, TheSourceMapPointsAtThePatternAsWritten)
{
    static PatternTranslation t;
    const std::u16string p = u"\\sa(b)";
    ASSERT_TRUE(TranslatePattern(p.data(), int32_t(p.size()), 0, nullptr, &t));
    std::u16string out(t.units, t.units + t.n);
    // The class made from \s has its hexadecimal digits in capitals, so the first small a is the
    // letter from the pattern.
    size_t a = out.find(u'a');
    ASSERT_NE(a, std::u16string::npos);
    EXPECT_EQ(t.from[0], 0) << "the class comes from the \\s";
    EXPECT_EQ(t.from[a], 2);
    EXPECT_EQ(t.from[out.find(u'(')], 3);
    // The map has one entry more than there are units: the end of the translation maps to the end
    // of the pattern.
    EXPECT_EQ(t.from[t.n], int32_t(p.size()));
    // The arguments after the text are its length, 4 units, and the offset 3. The pair takes units
    // 0 and 1, a is 2 and b is 3, so b is the third character, counted from 1.
    EXPECT_EQ(PatternCharacterNumber(u"\U0001F600ab", 4, 3), 3) << "a pair is one character";
}

// What JavaScript refuses under u (new RegExp(pattern, "u") throws in node),
// and where: the character a user counts.
TEST(Translate, WhatJavaScriptRefusesUnderU)
{
    struct Case {
        std::u16string pattern;
        // Counted from 1 in characters. An unclosed group or class is reported at its opening, as
        // in (ab at 1, and a quantifier with nothing to repeat at the quantifier, as in a++ at 3.
        // [[:alpha:]] gives 11 because the class already ends at the first ], which leaves the
        // second one alone.
        int32_t character;
    };
    const Case cases[] = {
        {u"a++", 3},
        {u"(?>a)", 1},
        {u"(?i)a", 1},
        {u"(?#c)", 1},
        {u"(?P<n>a)", 1},
        {u"(?R)", 1},
        {u"(*ACCEPT)", 2},
        {u"\\Qa\\E", 1},
        {u"[[:alpha:]]", 11},
        {u"\\A", 1},
        {u"\\z", 1},
        {u"\\K", 1},
        {u"\\R", 1},
        {u"\\h", 1},
        {u"\\e", 1},
        {u"a]", 2},
        {u"{", 1},
        {u"a}", 2},
        {u"a{", 2},
        {u"(?=a)*", 6},
        {u"(?<!a)+", 7},
        {u"\\00", 1},
        {u"\\01", 1},
        {u"\\x4", 1},
        {u"\\u12", 1},
        {u"\\c1", 1},
        {u"\\k<x>", 1},
        {u"(a)\\2", 4},
        {u"[z-a]", 2},
        {u"[\\d-z]", 2},
        {u"\\-", 1},
        {u"(?<a>x)(?<a>y)", 8},
        {u"\\p{Nonsense}", 1},
        {u"\\p{han}", 1},
        {u"\\p{L", 1},
        {u"\\u{110000}", 1},
        {u"a{2,1}", 2},
        {u"(ab", 1},
        {u"ab)", 3},
        {u"\u3042[a", 2},
        {u"^*", 2},
        {u"\\b+", 3},
        {u"(?<1a>x)", 4},
        {u"a|*", 3},
        {u"\\uD842", 1},
        {u"a{65536}", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.pattern));
        static PatternTranslation t;
        // An accepted pattern ends the test here and prints its translation, since error_at has a
        // meaning only after a refusal.
        ASSERT_FALSE(TranslatePattern(c.pattern.data(), int32_t(c.pattern.size()), 0, nullptr, &t))
            << Show(std::u16string(t.units, t.units + t.n));
        // error_at is an offset in UTF-16 units and is turned into the number of a character
        // before the comparison.
        EXPECT_EQ(PatternCharacterNumber(c.pattern.data(), int32_t(c.pattern.size()), t.error_at),
                  c.character)
            << t.error;
    }
}

TEST(Translate, TheRuleLinesParts)
{
    struct Case {
        std::u16string line;
        // Decides which of the other columns count: the spans and flags for kRuleLineParsed, the
        // message for kRuleLineBad, none for kRuleLineNotARule.
        RuleLineParse parse;
        std::u16string pattern;
        std::u16string replacement;
        uint32_t flags;
        const char *message; // a prefix, on kRuleLineBad
    };
    // The keywords are matched in either case, with a tab or U+3000 as a separator, and spaces and
    // a line end may follow. A slash is part of the pattern when it is escaped or inside a class,
    // as in [/]; in /</b>/ the second slash ends the pattern after the <. The flag y is refused
    // although JavaScript knows it.
    const Case cases[] = {
        {u";nubrik: remove /a/", kRuleLineParsed, u"a", u"", 0, ""},
        {u";NUBRIK:\tReplace\u3000/a\\/b/c\\/d/gimsu \r\n", kRuleLineParsed, u"a\\/b", u"c\\/d",
         I | M | S, ""},
        {u";nubrik: drop /[/]/", kRuleLineParsed, u"[/]", u"", 0, ""},
        {u";nubrik: repeated-texts", kRuleLineNotARule, u"", u"", 0, ""},
        {u";nubrik: remove /</b>/", kRuleLineBad, u"", u"", 0, "a / ends the pattern too early"},
        {u";nubrik: remove /a/x", kRuleLineBad, u"", u"", 0, "unknown flag"},
        {u";nubrik: remove /a/y", kRuleLineBad, u"", u"", 0, "unknown flag"},
        {u";nubrik: remove //", kRuleLineBad, u"", u"", 0, "the pattern is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.line));
        RuleLine line;
        ASSERT_EQ(ParseRuleLine(c.line.data(), int32_t(c.line.size()), &line), c.parse);
        if (c.parse == kRuleLineBad) {
            // rfind with position 0 can only match at the start, so this asks whether the message
            // begins with the expected text.
            EXPECT_EQ(std::string(line.message).rfind(c.message, 0), 0u) << line.message;
            continue;
        }
        if (c.parse != kRuleLineParsed)
            continue;
        // The parser gives positions in the line, not copies, so an escaped slash is still a\/b
        // here. For a removal the replacement's length is 0, but its start must still lie within
        // the line, because substr throws beyond the end.
        EXPECT_EQ(c.line.substr(size_t(line.pattern_from), size_t(line.pattern_length)), c.pattern);
        EXPECT_EQ(c.line.substr(size_t(line.replacement_from), size_t(line.replacement_length)),
                  c.replacement);
        EXPECT_EQ(line.flags, c.flags);
    }
}

} // namespace
