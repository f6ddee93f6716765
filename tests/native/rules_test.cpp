// Pattern rules in nubrik.cfg: the rule lines a load reads, what the rules
// make of texts through the whole cleanup, the limits, and the load report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/cleanup.h"
#include "pipeline/intake.h"
#include "pipeline/worker.h"
#include "platform/native.h"
#include "rules/rules.h"
#include "test_util.h"
#include "text/limits.h"

namespace {

// Loads small strip lists that hold pattern rules, sends texts through the cleanup and compares
// what reaches the clipboard. The list, the error sink, the rules' time budget and the clipboard
// are shared by the whole process, so the Rules fixture resets them around each test. Load puts
// lines behind the file header and loads them in place of the last list, Clean sends one text
// through Cleanup, and Report fetches the counts and the first error. A test loads first and
// cleans afterwards. RulesHeld, at the end, does without the fixture and drives the intake and the
// worker itself.
const std::u16string kNothing = u"<nothing written>";
// One minute. Tests that want rules skipped for lack of time set a small budget of their own after
// SetUp.
const int64_t kGenerousBudget = 60 * 1000 * 1000; // microseconds

class Rules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a sink the errors go to the debugger texts, which is what a test sees unless it
        // sets a sink of its own.
        StripListSetErrorSink(nullptr);
        // Time enough even under the sanitizers; the budget has a test of
        // its own.
        RulesSetBudgetForTest(kGenerousBudget);
        StripListLoadFrom(nullptr, nullptr, nullptr);
        // Emptied after the list is loaded, so that nothing written during that load can reach the
        // test.
        NativeClipboardReset();
        NativeDebugTextsReset();
    }
    // Runs after a failed ASSERT too, so a sink or a tiny budget set by a test that stopped
    // halfway doesn't reach the next one.
    void TearDown() override
    {
        StripListClear();
        StripListSetErrorSink(nullptr);
        RulesSetBudgetForTest(-1);
        NativeClipboardReset();
        NativeDebugTextsReset();
    }
    // Loads a file of the header and these lines, each ended by CR LF.
    static void Load(const std::vector<std::u16string> &lines)
    {
        std::u16string file = kStripListHeader;
        for (const std::u16string &line : lines)
            file += line + u"\r\n";
        LoadStripListFromBytes(LittleEndian(file));
    }
    // What the clipboard receives from text handed in as one piece (with
    // the worker's CR LF in front), or kNothing.
    static std::u16string Clean(const std::u16string &text)
    {
        // Texts from earlier calls would otherwise count here, where there can be only none or
        // one.
        NativeClipboardReset();
        // Has the full accumulator size even for a short text: Cleanup is given no capacity, and a
        // rule may make the text longer than it came.
        static char16_t buffer[kAccumulatorCapacity];
        std::u16string piece = u"\r\n" + text;
        // Leaves one unit for the NUL. It has to be an EXPECT, as gtest's ASSERT macros return
        // without a value and so can't be used in a function that returns a string.
        EXPECT_LT(piece.size(), size_t(kAccumulatorCapacity));
        piece.copy(buffer, piece.size());
        // std::u16string::copy writes no NUL, and the static buffer still holds the text of the
        // last call behind the new one.
        buffer[piece.size()] = 0;
        ::Cleanup(buffer);
        // Sets a text that was never written apart from one that was written empty.
        if (NativeClipboardCount() == 0)
            return kNothing;
        EXPECT_EQ(NativeClipboardCount(), 1u);
        return NativeClipboardAt(0);
    }
    static StripListReport Report()
    {
        // Starts out uninitialised, so StripListReportGet has to fill each field that the tests
        // read.
        StripListReport report;
        StripListReportGet(&report);
        return report;
    }
};

TEST_F(Rules, RuleLinesFormsFlagsErrorsAndLookAlikes)
{
    struct Case {
        std::u16string line;
        int32_t rules;
        int32_t switches;
        std::u16string error; // the report's first error, empty when none
    };
    const Case cases[] = {
        {u";nubrik: remove /a/", 1, 0, u""},
        {u";NUBRIK:\tReMoVe\u3000/a/gimsu  ", 1, 0, u""},
        {u";nubrik:remove/a/", 1, 0, u""},
        {u";nubrik: replace /a/b/", 1, 0, u""},
        {u";nubrik: replace /a\\/b/c\\/d/i", 1, 0, u""},
        {u";nubrik: replace /a//", 1, 0, u""},
        {u";nubrik: drop /^\u25BC$/", 1, 0, u""},
        {u";nubrik: remove /[/]/", 1, 0, u""},
        {u";nubrik: remove /(?<name>x)\\k<name>/", 1, 0, u""},
        {u";;nubrik: remove /a/", 0, 0, u""},
        {u"; nubrik: remove /a/", 0, 0, u""},
        {u";nubrik: removes", 0, 0, u""},
        {u";nubrik: repeated-texts", 0, 1, u""},
        {u";nubrik: remove /a/x", 0, 0,
         u"line 4: unknown flag \"x\" after the last / (i, m, s, g or u)"},
        {u";nubrik: remove /a/gy", 0, 0,
         u"line 4: unknown flag \"y\" after the last / (i, m, s, g or u)"},
        {u";nubrik: remove /</b>/", 0, 0,
         u"line 4: unknown flag \"b\" after the last / (i, m, s, g or u); a / ends the pattern "
         u"too early: inside it, write \\/"},
        {u";nubrik: replace /a/b/c/", 0, 0,
         u"line 4: unknown flag \"c\" after the last / (i, m, s, g or u); a / ends the pattern "
         u"too early: inside it, write \\/"},
        {u";nubrik: remove /(ab/", 0, 0,
         u"line 4: missing closing parenthesis at character 1 of the pattern"},
        {u";nubrik: remove /a\\s\U0001F600(b/", 0, 0,
         u"line 4: missing closing parenthesis at character 5 of the pattern"},
        {u";nubrik: remove /a{2,1}/", 0, 0,
         u"line 4: numbers out of order in {} quantifier at character 2 of the pattern"},
        {u";nubrik: remove /x\\p{Nonsense}/", 0, 0,
         u"line 4: unknown property name at character 2 of the pattern"},
        {u";nubrik: remove /a\\e/", 0, 0, u"line 4: invalid escape at character 2 of the pattern"},
        {u";nubrik: delete /a/", 0, 0,
         u"line 4: unknown word before the pattern (remove, replace or drop)"},
        {u";nubrik: remove", 0, 0, u"line 4: the pattern is missing: /PATTERN/ after the word"},
        {u";nubrik: remove /abc", 0, 0, u"line 4: missing / at the end of the pattern"},
        {u";nubrik: remove /[/", 0, 0, u"line 4: missing / at the end of the pattern"},
        {u";nubrik: replace /a/b", 0, 0, u"line 4: missing / at the end of the replacement"},
        {u";nubrik: remove //", 0, 0, u"line 4: the pattern is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.line));
        Load({c.line});
        StripListReport report = Report();
        EXPECT_EQ(report.rules, c.rules);
        EXPECT_EQ(report.switches, c.switches);
        EXPECT_EQ(report.errors, c.error.empty() ? 0 : 1);
        EXPECT_EQ(report.strings, 0) << "a rule line is a comment to the strip list";
        EXPECT_EQ(std::u16string(report.first_error), c.error) << Show(report.first_error);
    }
    // An unbounded lookbehind: PCRE2 words its refusal by release ("is not
    // fixed length" in 10.42, "is not limited" in 10.46); the place is ours.
    Load({u";nubrik: remove /(?<=a+)b/"});
    StripListReport report = Report();
    EXPECT_EQ(report.rules, 0);
    EXPECT_EQ(report.errors, 1);
    const std::u16string error(report.first_error);
    EXPECT_EQ(error.rfind(u"line 4: ", 0), 0u) << Show(report.first_error);
    EXPECT_NE(error.find(u"lookbehind assertion"), std::u16string::npos)
        << Show(report.first_error);
    const std::u16string place = u" at character 1 of the pattern";
    EXPECT_TRUE(error.size() > place.size() &&
                error.compare(error.size() - place.size(), place.size(), place) == 0)
        << Show(report.first_error);
}

// Each pattern means what JavaScript's RegExp with the flags and u gives
// (the expected texts are node's String.prototype.replace with flags "gu").
TEST_F(Rules, TextsMeanWhatTheSamePatternMeansInJavaScript)
{
    struct Case {
        std::u16string line;
        std::u16string text;
        std::u16string expect;
    };
    const Case cases[] = {
        {u";nubrik: remove /<[^>]*>/", u"<color=#ff8000>Hi</color>", u"Hi"},
        {u";nubrik: remove /\\{[^}]*\\}/", u"{i:x}Hello{n}", u"Hello"},
        {u";nubrik: replace /\u3010(.+?)\u3011/$1: /",
         u"\u3010\u9686\u6210\u3011\u3053\u3093\u306B\u3061\u306F",
         u"\u9686\u6210: \u3053\u3093\u306B\u3061\u306F"},
        {u";nubrik: replace /(?<name>\\w+)@/$<name>!/", u"bob@x", u"bob!x"},
        {u";nubrik: replace /b/[$&$&]/", u"abc", u"a[bb]c"},
        {u";nubrik: replace /b/$$/", u"abc", u"a$c"},
        {u";nubrik: replace /b/$`|$'/", u"abc", u"aa|cc"},
        {u";nubrik: remove /\\d/", u"1\uFF123", u"\uFF12"},
        {u";nubrik: remove /\\w+/", u"abc\u00E9", u"\u00E9"},
        {u";nubrik: remove /\\bx/", u"\u00E9x ax x", u"\u00E9 ax "},
        {u";nubrik: remove /\\s/", u"a\u3000b c\u00A0d\uFEFFe\u2028f", u"abcdef"},
        {u";nubrik: remove /[\\s,]/", u"a\u3000,b", u"ab"},
        {u";nubrik: remove /\\S/", u"a b\u3000c", u" \u3000"},
        {u";nubrik: remove /a.b/",
         u"a\nb a\rb a\u2028b axb a"
         u"\x85"
         u"b",
         u"a\nb a\rb a\u2028b  "},
        {u";nubrik: remove /a.b/s", u"xa\nby", u"xy"},
        {u";nubrik: remove /a$/", u"ba\n", u"ba\n"},
        {u";nubrik: remove /^x/m", u"xa\r\nxb", u"a\r\nb"},
        {u";nubrik: remove /\u00E9/i", u"\u00C9", u""},
        {u";nubrik: remove /k/i", u"\u212A", u""},
        {u";nubrik: remove /\\p{Script=Hiragana}+/",
         u"\u6F22\u5B57\u304B\u3093\u3058\u30AB\u30CA\u30FC", u"\u6F22\u5B57\u30AB\u30CA\u30FC"},
        {u";nubrik: remove /\\p{Han}/", u"\u6F22\u5B57\u304B\u306A", u"\u304B\u306A"},
        {u";nubrik: remove /\\p{gc=Lu}/", u"aBc", u"ac"},
        {u";nubrik: remove /\\p{General_Category=Lu}/", u"aBcD", u"ac"},
        {u";nubrik: remove /\\u{1F600}/", u"a\U0001F600b", u"ab"},
        {u";nubrik: remove /\\uD83D\\uDE00/", u"a\U0001F600b", u"ab"},
        {u";nubrik: remove /\\u3042/", u"\u3042\u3044", u"\u3044"},
        {u";nubrik: remove /\\x41/", u"AB", u"B"},
        {u";nubrik: replace /./x/", u"\U0001F600a", u"xx"},
        {u";nubrik: remove /a[^]b/", u"a\nb", u""},
        {u";nubrik: remove /a[]b/", u"ab", u"ab"},
        {u";nubrik: replace /(a)|b/[$1]/", u"ab", u"[a][]"},
        {u";nubrik: replace /(a)/$10/", u"a", u"a0"},
        {u";nubrik: replace /x*/-/", u"abc", u"-a-b-c-"},
        {u";nubrik: replace /x*/-/", u"\U0001F600", u"-\U0001F600-"},
        {u";nubrik: replace /a*?/-/", u"aa", u"-a-a-"},
        {u";nubrik: remove /<.+?>/", u"<a>b<c>", u"b"},
        {u";nubrik: remove /a(?=b)/", u"abac", u"bac"},
        {u";nubrik: remove /(?<=a)b/", u"abcb", u"acb"},
        {u";nubrik: remove /(?<!a)b/", u"abcb", u"abc"},
        {u";nubrik: remove /(\\w)\\1/", u"aabcc", u"b"},
        {u";nubrik: replace /\\1(a)/x/", u"a", u"x"},
        {u";nubrik: remove /\\v/",
         u"a"
         u"\x0b"
         u"b\u2028",
         u"ab\u2028"},
        {u";nubrik: remove /[[:a]/", u"x[:ay", u"xy"},
        {u";nubrik: remove /[/]/", u"a/b", u"ab"},
        {u";nubrik: replace /a\\/b/c/", u"a/b", u"c"},
        {u";nubrik: remove /\\u{3000}/", u"a\u3000b", u"ab"},
        {u";nubrik: replace /(?:ab)+/-/", u"ababxab", u"-x-"},
        {u";nubrik: replace /^/#/", u"ab", u"#ab"},
        {u";nubrik: replace /$/#/", u"ab", u"ab#"},
        // One row for each way nubrik and JavaScript once parted.
        {u";nubrik: replace /(|a)?/_/", u"k9ab", u"_k_9__b_"},
        {u";nubrik: replace /(?:|a)+/_/", u"k9ab", u"_k_9__b_"},
        {u";nubrik: replace /(a?)*b/[$1]/", u"aab", u"[a]"},
        {u";nubrik: replace /(?:x?|ab){2,}/_/", u"k9ab", u"_k_9__"},
        {u";nubrik: replace /(?:\\B|a)*/_/", u"abc", u"__b_c_"},
        {u";nubrik: replace /\\s/_/g", u"i\u0085j\u180Ek", u"i\u0085j\u180Ek"},
        {u";nubrik: replace /[\\S]/_/g", u"a\uFEFFb", u"_\uFEFF_"},
        {u";nubrik: remove /\\p{Han}/", u"\u6F22\u3001\u3002", u"\u3001\u3002"},
        {u";nubrik: remove /\\p{Katakana}+/", u"\u30AB\u30CA\u3011\u300A\u300B\u3002",
         u"\u3011\u300A\u300B\u3002"},
        {u";nubrik: replace /[]*/_/", u"ab", u"_a_b_"},
        {u";nubrik: replace /x|[]{0,2}/_/", u"ab", u"_a_b_"},
        {u";nubrik: replace /^/>/m", u"d\u2028e\u2029f", u">d\u2028>e\u2029>f"},
        {u";nubrik: replace /^/>/m", u"a\n", u">a\n>"},
        {u";nubrik: replace /^/>/m", u"b\r\nc", u">b\r>\n>c"},
        {u";nubrik: replace /$/</m", u"b\r\nc", u"b<\r<\nc<"},
        {u";nubrik: replace /\\w/_/i", u"a\u017FKk", u"____"},
        {u";nubrik: replace /\\bs/_/i", u"\u017Fs s", u"_s _"},
        {u";nubrik: replace /\\p{Lu}/_/i", u"aA1", u"__1"},
        {u";nubrik: replace /\\P{Lu}/_/i", u"aA1", u"___"},
        {u";nubrik: replace /[^\\p{Lu}]/_/i", u"aA1", u"aA_"},
        {u";nubrik: replace /\\p{Ll}/_/i", u"\u01C5A", u"__"},
        {u";nubrik: replace /[^\\p{L}\\D]/_/", u"\u30111", u"\u3011_"},
        {u";nubrik: replace /[^\\p{L}\\W]/_/", u"a\u30111_", u"a\u3011__"},
        {u";nubrik: replace /^/>/", u"\r\na", u">\r\na"},
        {u";nubrik: remove /\\p{Letter}+/", u"ab1", u"1"},
        {u";nubrik: remove /\\p{General_Category=Lowercase_Letter}/", u"aB", u"B"},
        {u";nubrik: remove /\\p{Assigned}/", u"a\uFFFF", u"\uFFFF"},
        {u";nubrik: replace /(?<$x>a)/[$<$x>]/", u"ba", u"b[a]"},
        {u";nubrik: replace /(?<averyveryveryverylonggroupnamepastthirtytwocharacters>a)/[$<averyveryveryverylonggroupnamepastthirtytwocharacters>]/",
         u"ba", u"b[a]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Show(c.line) + " on " + Show(c.text));
        Load({c.line});
        ASSERT_EQ(Report().rules, 1) << Show(Report().first_error);
        std::u16string expect = c.expect.empty() ? kNothing : c.expect;
        std::u16string got = Clean(c.text);
        EXPECT_EQ(got, expect) << Show(got) << " expected " << Show(expect);
    }
}

TEST_F(Rules, OrderDropAndWhatTheRulesSee)
{
    struct Case {
        const char *what;
        std::vector<std::u16string> lines;
        std::u16string text;
        std::u16string expect;
    };
    const Case cases[] = {
        {"rules run top to bottom",
         {u";nubrik: replace /a/b/", u";nubrik: replace /b/c/"},
         u"a",
         u"c"},
        {"the strings go first", {u"X", u";nubrik: remove /aXb/"}, u"aXb", u"ab"},
        {"^ is where the game's text begins", {u";nubrik: remove /^A/"}, u"AB", u"B"},
        {"break characters as the game sent them",
         {u";nubrik: replace /\u300C(.*)\u300D/<$1>/"},
         u"\u300CHi\u300D",
         u"<Hi>"},
        {"a rule may write a break character",
         {u";nubrik: replace /;/\u3003\u0003/"},
         u"a;b",
         u"a\u3003\r\nb"},
        {"\\n is CR LF, \\/ and \\\\ as written",
         {u";nubrik: replace /-/\\n\\/\\\\\\t/"},
         u"a-b",
         u"a\r\n/\\\\tb"},
        {"\\p{Han} without Script=",
         {u";nubrik: remove /\\p{Han}+/"},
         u"\u6F22\u5B57\u304B",
         u"\u304B"},
        {"a letter escape JavaScript refuses under u is an error: the line changes nothing",
         {u";nubrik: remove /\\e\\y/"},
         u"aeyb",
         u"aeyb"},
        {"$<name> of no group gives nothing",
         {u";nubrik: replace /(?<a>x)/[$<b>$<a>]/"},
         u"x",
         u"[x]"},
        {"$<name> without named groups is literal", {u";nubrik: replace /x/$<a>/"}, u"x", u"$<a>"},
        {"a drop rule keeps the text from the clipboard",
         {u";nubrik: drop /^\u25BC$/"},
         u"\u25BC",
         kNothing},
        {"a drop rule that does not match", {u";nubrik: drop /^\u25BC$/"}, u"\u25BCa", u"\u25BCa"},
        {"a drop rule sees what the rules before left",
         {u";nubrik: remove /<[^>]*>/", u";nubrik: drop /^$/"},
         u"<a><b>",
         kNothing},
        {"a text the rules empty is not written", {u";nubrik: remove /.+/"}, u"abc", kNothing},
        {"an error line changes nothing",
         {u";nubrik: remove /(/", u";nubrik: remove /b/"},
         u"abc",
         u"ac"},
        {"a lone surrogate is a character, as in JavaScript",
         {u";nubrik: replace /./-/"},
         u"a\xD800"
         u"b",
         u"---"},
        {"a property on a text with a lone surrogate",
         {u";nubrik: replace /\\P{L}/-/"},
         u"a\xD800"
         u"b\U0001F600",
         u"a-b-"},
        {"a lone surrogate in the pattern matches one in the text, not half a pair",
         {u";nubrik: replace /\\uD83D|[\\uDE00]/-/"},
         u"\U0001F600\xD83D"
         u"a\xDE00",
         u"\U0001F600-a-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.lines);
        std::u16string got = Clean(c.text);
        EXPECT_EQ(got, c.expect) << Show(got) << " expected " << Show(c.expect);
    }
}

TEST_F(Rules, ErrorsGoToTheSinkOrTheDebuggerWithTheirLineNumbers)
{
    static std::u16string seen;
    seen.clear();
    StripListSetErrorSink([](const char16_t *message) { seen += std::u16string(message) + u"|"; });
    Load({u";nubrik: remove /ok/", u";nubrik: remove /(/", u"entry", u";nubrik: drop /[/"});
    StripListReport report = Report();
    EXPECT_EQ(report.rules, 1);
    EXPECT_EQ(report.strings, 1);
    EXPECT_EQ(report.errors, 2);
    EXPECT_EQ(seen, u"line 5: missing closing parenthesis at character 1 of the pattern|"
                    u"line 7: missing / at the end of the pattern|");
    EXPECT_EQ(std::u16string(report.first_error),
              u"line 5: missing closing parenthesis at character 1 of the pattern");
    EXPECT_EQ(NativeDebugTexts(), u"") << "a sink takes the place of the debugger";

    StripListSetErrorSink(nullptr);
    Load({u";nubrik: remove /(/"});
    EXPECT_EQ(NativeDebugTexts(),
              u"line 4: missing closing parenthesis at character 1 of the pattern\n");

    StripListClear();
    report = Report();
    EXPECT_EQ(report.rules + report.errors + report.strings + report.switches, 0);
    EXPECT_EQ(report.first_error[0], 0);
    EXPECT_EQ(RulesCount(), 0) << "a clear frees the rules";
}

// \1 in a replacement is the two characters, as in JavaScript: the rule
// loads, with a warning that JavaScript writes $1.
TEST_F(Rules, ABackslashDigitInAReplacementLoadsWithAWarning)
{
    char16_t message[200];
    const std::u16string line = u";nubrik: replace /(a)/<\\1>/\r\n";
    EXPECT_EQ(RulesAddLine(line.data(), int32_t(line.size()), message, 200),
              kRuleLineAddedWithWarning);
    EXPECT_EQ(std::u16string(message),
              u"\\1 in the replacement is the characters \\ and 1; JavaScript writes $1");
    const std::u16string plain = u";nubrik: replace /(a)/<\\\\1$1>/\r\n";
    EXPECT_EQ(RulesAddLine(plain.data(), int32_t(plain.size()), message, 200), kRuleLineAdded)
        << "\\\\ is a backslash, then the digit";
    EXPECT_EQ(RulesCount(), 2);
    char16_t text[16] = u"xa";
    EXPECT_TRUE(RulesApply(text, 16));
    EXPECT_EQ(std::u16string(text), u"x<\\1>") << "both rules ran: <\\1> then no a left";
    RulesClear();
}

// A rule line holds at most kRuleLineMaxCharacters characters before its
// line end, with LF and CR LF alike. A longer one is an error on its line,
// no part of it becomes an entry or a rule, and the lines after it keep
// their numbers.
TEST_F(Rules, ARuleLineLongerThanTheLimitIsAnErrorOnItsLine)
{
    struct Case {
        const char *what;
        int32_t characters; // of the rule line, its line end not counted
        const char16_t *end;
        bool compiles;
    };
    const int32_t limit = kRuleLineMaxCharacters;
    const Case cases[] = {
        {"at the limit, LF", limit, u"\n", true},
        {"at the limit, CR LF", limit, u"\r\n", true},
        {"one past it, LF", limit + 1, u"\n", false},
        {"one past it, CR LF", limit + 1, u"\r\n", false},
        {"two segments and more, CR LF", 2 * limit + 5, u"\r\n", false},
    };
    static std::u16string seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        StripListSetErrorSink(
            [](const char16_t *message) { seen += std::u16string(message) + u"|"; });
        // ";nubrik: replace /a.../b/" with a slash inside the line's end too,
        // so that a cut-off rest would give an entry of its own.
        std::u16string rule = u";nubrik: replace /";
        rule += std::u16string(size_t(c.characters) - rule.size() - 3, u'a') + u"/b/";
        ASSERT_EQ(rule.size(), size_t(c.characters));
        std::u16string file = std::u16string(kStripListHeader) + rule + c.end +
                              u";nubrik: remove /(/" + c.end + u"x" + c.end;
        LoadStripListFromBytes(LittleEndian(file));
        StripListReport report = Report();
        EXPECT_EQ(report.strings, 1) << "only the x line is an entry";
        EXPECT_EQ(StripListEntries(), std::vector<std::u16string>{u"x"});
        if (c.compiles) {
            EXPECT_EQ(report.rules, 1);
            EXPECT_EQ(seen, u"line 5: missing closing parenthesis at character 1 of the pattern|");
        } else {
            EXPECT_EQ(report.rules, 0);
            EXPECT_EQ(seen,
                      u"line 4: the rule line is longer than " +
                          Utf16Decimal(kRuleLineMaxCharacters) +
                          u" characters (its line end not counted)|"
                          u"line 5: missing closing parenthesis at character 1 of the pattern|");
        }
    }
}

TEST_F(Rules, AtMost256Rules)
{
    std::vector<std::u16string> lines(257, u";nubrik: replace /a/b/");
    Load(lines);
    StripListReport report = Report();
    EXPECT_EQ(report.rules, 256);
    EXPECT_EQ(report.errors, 1);
    EXPECT_EQ(std::u16string(report.first_error),
              u"line 260: more than 256 rules: this one is left out");
    // The first rule already turns both a into b, so the other 255 run and find nothing.
    EXPECT_EQ(Clean(u"aa"), u"bb");
}

TEST_F(Rules, AResultTooLongForTheBufferIsNotApplied)
{
    std::u16string full(kAccumulatorCapacity - 3, u'a'); // with the CR LF: 1599 units
    Load({u";nubrik: replace /a/aa/", u";nubrik: remove /^a/"});
    std::u16string got = Clean(full);
    EXPECT_EQ(got.size(), full.size() - 1);
    EXPECT_EQ(got, full.substr(1)) << "the growing rule is skipped, the next one runs";

    // A replacement that just fits is applied: 1597 units become 1599.
    Load({u";nubrik: replace /^a/aaa/"});
    EXPECT_EQ(Clean(full.substr(2)), full);
    Load({u";nubrik: replace /^a/aaaa/"});
    EXPECT_EQ(Clean(full.substr(2)), full.substr(2));

    // A surrogate pair that would not fit whole is not put in half.
    Load({u";nubrik: replace /^a/\U0001F600/"});
    EXPECT_EQ(Clean(full), full);

    // A text with a lone surrogate is matched with placeholders, which go
    // back to single units after the replacement; the result's surrogate
    // pairs still count two units each, so a result one unit too long is
    // not applied. Each buffer is sized exactly: AddressSanitizer sees a
    // write past it.
    Load({u";nubrik: replace /b/\U0001F600\U0001F600\U0001F600\U0001F600/"});
    const std::u16string lone = u"\xD800"
                                u"ab";
    const std::u16string replaced = u"\xD800"
                                    u"a\U0001F600\U0001F600\U0001F600\U0001F600";
    ASSERT_EQ(replaced.size(), 10u);
    for (size_t capacity : {size_t(10), size_t(11)}) {
        std::vector<char16_t> buffer(capacity, 0);
        std::copy(lone.begin(), lone.end(), buffer.begin());
        EXPECT_TRUE(RulesApply(buffer.data(), int32_t(capacity)));
        EXPECT_EQ(std::u16string(buffer.data()), capacity == 11 ? replaced : lone)
            << capacity << " units";
    }
}

TEST_F(Rules, LimitsStopABacktrackingRuleAndTheBudgetSkipsTheRest)
{
    std::u16string text(1596, u'a'); // with the CR LF and the b: 1599 units
    text += u"b";
    // (a+)+$ can't match because of the b at the end, yet a backtracking search tries each way to
    // split the run of a into groups, and their number doubles with each further a. (.*)*[^ab]
    // fails in the same way on a text of nothing but a and b. The third rule is cheap and shows
    // that the ones after a stopped rule still run.
    const std::vector<std::u16string> lines = {
        u";nubrik: remove /(a+)+$/", u";nubrik: remove /(.*)*[^ab]/", u";nubrik: replace /b/c/"};
    // With time enough, only PCRE2's limits stop the first two.
    Load(lines);
    // The stopped rules leave the text as it was, so the one change is the b turned into c.
    std::u16string expect = text.substr(0, 1596) + u"c";
    EXPECT_EQ(Clean(text), expect);
    EXPECT_EQ(RulesStoppedForTest(), 2);

    // With the budget spent by the first, the rest skip the text.
    RulesSetBudgetForTest(1);
    // A budget of one microsecond. The text holds a b, so the drop rule would keep it from the
    // clipboard if it ran; getting the text back shows that it was skipped.
    Load({lines[0], u";nubrik: drop /b/"});
    EXPECT_EQ(Clean(text), text);
    EXPECT_EQ(RulesStoppedForTest(), 2);
}

// The lines of the example file, tools/samples/nubrik.cfg (UTF-16 LE, CR
// LF), its byte order mark left out; empty when it cannot be read.
std::vector<std::u16string> ExampleFileLines(std::string *bytes_read = nullptr)
{
    std::vector<std::u16string> lines;
    FILE *f = std::fopen(NUBRIK_SOURCE_DIR "/tools/samples/nubrik.cfg", "rb");
    if (f == nullptr)
        return lines;
    std::string bytes;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, got);
    std::fclose(f);
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) // after the byte order mark
        units += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
    for (size_t from = 0; from < units.size();) {
        size_t end = units.find(u"\r\n", from);
        if (end == std::u16string::npos)
            end = units.size();
        lines.push_back(units.substr(from, end - from));
        from = end + 2;
    }
    if (bytes_read != nullptr)
        *bytes_read = bytes;
    return lines;
}

// Whether a line of the example file is a ready-made rule, turned off.
bool IsReadyMadeRule(const std::u16string &line)
{
    return line.rfind(u";;nubrik:", 0) == 0 && line.find(u'/') != std::u16string::npos;
}

// The example file's ready-made rules, each turned on alone, on the
// example its comment line gives: "; Example: TEXT -> OUTPUT", where
// " (line break) " in OUTPUT stands for CR LF.
TEST_F(Rules, TheExampleFilesReadyMadeRulesDoWhatTheirExamplesSay)
{
    std::string bytes;
    const std::vector<std::u16string> lines = ExampleFileLines(&bytes);
    ASSERT_FALSE(lines.empty());
    LoadStripListFromBytes(bytes);
    EXPECT_EQ(Report().rules, 0) << "every ready-made rule is off";
    EXPECT_EQ(Report().errors, 0);

    int32_t tested = 0;
    for (size_t i = 1; i < lines.size(); i++) {
        if (!IsReadyMadeRule(lines[i]))
            continue;
        SCOPED_TRACE(Show(lines[i]));
        const std::u16string example = u"; Example: ";
        const std::u16string arrow = u" -> ";
        ASSERT_EQ(lines[i - 1].rfind(example, 0), 0u) << "an example above every rule";
        size_t at = lines[i - 1].find(arrow);
        ASSERT_NE(at, std::u16string::npos);
        std::u16string text = lines[i - 1].substr(example.size(), at - example.size());
        std::u16string expect = lines[i - 1].substr(at + arrow.size());
        const std::u16string shown_break = u" (line break) ";
        for (size_t b; (b = expect.find(shown_break)) != std::u16string::npos;)
            expect.replace(b, shown_break.size(), u"\r\n");
        Load({lines[i].substr(1)});
        ASSERT_EQ(Report().rules, 1) << Show(Report().first_error);
        std::u16string output = Clean(text);
        EXPECT_EQ(output, expect) << Show(output) << " expected " << Show(expect);
        tested++;
    }
    EXPECT_GE(tested, 10);
}

// Lines a reader meets in games, which no ready-made rule may change:
// speech, narration, numbers, prices, dates and times, ellipses, dashes,
// full-width forms, symbols and emoji.
const std::u16string kCleanJapaneseLines[] = {
    u"「……そうか」",
    u"「待って――！」",
    u"——いや、違う。僕が行く。",
    u"ええと…その…あの‥",
    u"残り3日、100円しかない。",
    u"お値段は1,980円（税込）です。",
    u"2024年12月25日（水）午前10:30、駅前で。",
    u"成功率50%、３．５倍のダメージ！",
    u"「えっ!?　本当に？」「うん！」",
    u"『魔王』の城まで、あと２キロ。",
    u"♪〜　ら・ら・ら",
    u"※この物語はフィクションです。",
    u"「ふふっ♥」と彼女は笑った☆",
    u"今日は楽しかった😊👍🏻",
    u"Ｓランクの冒険者、ギルドへようこそ！",
    u"彼は静かに扉を開けた。　廊下の奥から、足音が近づいてくる。",
    u"第3章　約束の場所",
    u"行くぞ【隆成】",
    u"\u300Cまた明日ね\u300D\u0003\u300Cうん\u300D",
};

// Lines with Latin letters and ASCII signs: kept by every ready-made rule
// but the one for Japanese alone, whose comment says they go.
const std::u16string kCleanMixedAsciiLines[] = {
    u"Chapter 3: The Promise",
    u"\"Wait... are you serious?!\" she asked.",
    u"HP 120/120  MP 35/40  Lv.12",
    u"Mr. Smith paid $19.99 (tax included) on 12/25.",
    u"a < b and c > d, so 2 + 2 = 4",
    u"Tシャツを3枚、USBメモリを1個買った。",
    u"E-mail: info@example.jp [Auto] [Skip] [Log]",
};

// Every ready-made rule of the example file, read from the file itself and
// turned on alone: the clean lines come through as without it, and the
// junk it is for goes. Each rule is named by a part of a comment line
// above it; every rule of the file has its row, and every row its rule.
TEST_F(Rules, TheReadyMadeRulesKeepCleanLinesAndRemoveTheirJunk)
{
    struct Junk {
        std::u16string text, expect; // expect as it would be handed in
    };
    struct Row {
        std::u16string named; // a part of a comment line above the rule
        bool keeps_latin;     // whether the mixed ASCII lines stay too
        std::vector<Junk> junk;
    };
    const Row rows[] = {
        {u"Ruby as ｜base《reading》",
         true,
         {{u"｜漢字《かんじ》と東京《とうきょう》", u"漢字と東京"},
          {u"彼は魔法《まほう》を使った。", u"彼は魔法を使った。"},
          {u"《エクスカリバー》を抜いた。", u"を抜いた。"}}}, // as its comment says
        {u"Ruby as <ruby=reading>base</ruby>",
         true,
         {{u"<ruby=かんじ>漢字</ruby>を読む", u"漢字を読む"},
          {u"<RUBY=とうきょう>東京</RUBY>へ行く。", u"東京へ行く。"}}},
        {u"Ruby as #Ruby[base,reading]",
         true,
         {{u"#Ruby[天狗,てんぐ]の面", u"天狗の面"},
          {u"#ruby[明日,あした]また会おう。", u"明日また会おう。"}}},
        {u"Ruby as base<ruby:x,y>reading<endruby>",
         true,
         {{u"贖<ruby:-3,0>あがな<endruby>って", u"贖って"},
          {u"約束<RUBY:0,0>やくそく<ENDRUBY>だよ。", u"約束だよ。"}}},
        {u"HTML-like tags",
         true,
         {{u"<color=#ff8000>はい</color>、<b>そうです</b>", u"はい、そうです"},
          {u"<size=120%>大きい</size>声<br/>だ", u"大きい声だ"}}},
        {u"Codes in braces",
         true,
         {{u"{i:3}こんにちは{n}元気？", u"こんにちは元気？"},
          {u"{wait 500}……{/wait}そうか。", u"……そうか。"}}},
        {u"A literal \\n",
         true,
         {{u"一行目\\n二行目", u"一行目\r\n二行目"},
          {u"はい。\\n\\nいいえ。", u"はい。\r\n\r\nいいえ。"}}},
        {u"A name tag in 【】 at the start is removed",
         true,
         {{u"【隆成】行くぞ", u"行くぞ"}, {u"【ミカ】 今日は晴れ。", u"今日は晴れ。"}}},
        {u"A name tag in 【】 at the start is kept",
         true,
         {{u"【隆成】行くぞ", u"隆成: 行くぞ"},
          {u"【ミカ】　今日は晴れ。", u"ミカ: 今日は晴れ。"}}},
        {u"Everything but Japanese text",
         false,
         {{u"#Color[red]%K%P残り3日、1,980円！", u"残り3日、1,980円！"},
          {u"\\c[2]アリス\\c[0]「こんにちは」", u"2アリス0「こんにちは」"},
          {u"Scale[0.95]こんにちは", u"0.95こんにちは"}, // as its comment says
          {u"Tシャツを3枚、ＵＳＢを1個。", u"シャツを3枚、ＵＳＢを1個。"},
          {u"そうか...%Kまあいい。", u"そうかまあいい。"}}},
    };
    const std::vector<std::u16string> lines = ExampleFileLines();
    ASSERT_FALSE(lines.empty());
    std::vector<int> rules_of_row(std::size(rows), 0);
    for (size_t i = 0; i < lines.size(); i++) {
        if (!IsReadyMadeRule(lines[i]))
            continue;
        SCOPED_TRACE(Show(lines[i]));
        size_t first = i; // the comment lines right above the rule
        while (first > 0 && lines[first - 1].rfind(u"; ", 0) == 0)
            first--;
        const Row *row = nullptr;
        for (size_t r = 0; r < std::size(rows); r++)
            for (size_t c = first; c < i; c++)
                if (lines[c].find(rows[r].named) != std::u16string::npos) {
                    ASSERT_EQ(row, nullptr) << "two rows name the rule";
                    row = &rows[r];
                    rules_of_row[r]++;
                    break;
                }
        ASSERT_NE(row, nullptr) << "no row names the rule";

        std::vector<std::u16string> clean(std::begin(kCleanJapaneseLines),
                                          std::end(kCleanJapaneseLines));
        if (row->keeps_latin)
            clean.insert(clean.end(), std::begin(kCleanMixedAsciiLines),
                         std::end(kCleanMixedAsciiLines));
        std::vector<std::u16string> inputs = clean, expected = clean;
        for (const Junk &j : row->junk) {
            inputs.push_back(j.text);
            expected.push_back(j.expect);
        }
        // What each text gives without the rule, through the same cleanup.
        Load({});
        std::vector<std::u16string> plain;
        for (const std::u16string &e : expected)
            plain.push_back(Clean(e));
        Load({lines[i].substr(1)});
        ASSERT_EQ(Report().rules, 1) << Show(Report().first_error);
        for (size_t k = 0; k < inputs.size(); k++) {
            std::u16string output = Clean(inputs[k]);
            EXPECT_EQ(output, plain[k]) << (k < clean.size() ? "a clean line changed: " : "junk: ")
                                        << Show(inputs[k]) << " gave " << Show(output);
        }
    }
    for (size_t r = 0; r < std::size(rows); r++)
        EXPECT_EQ(rules_of_row[r], 1) << Show(rows[r].named) << " names no rule, or several";
}

// A clear from another thread (a Destroy that leaves an instance running)
// that comes just as the worker starts the cleanup of a settled text waits
// for it: the text is stripped and its rules run.
TEST(RulesHeld, AClearAtTheCleanupWaitsForTheText)
{
    TempCurrentDirectory directory;
    ASSERT_TRUE(WriteStripListFile(
        LittleEndian(std::u16string(kStripListHeader) + u"XYZ\r\n;nubrik: replace /b/B/\r\n")));
    // Without the Rules fixture this test has to set up and reset the shared state itself. The
    // lock is created before the intake is used and deleted after its last reset.
    PlatformIntakeLockCreate();
    IntakeReset();
    WorkerResetAccumulator();
    NativeClipboardReset();
    StripListLoad();
    IntakeAppend(u"aXYZb", 5);
    WorkerCycle(); // takes the piece
    // Makes the clear happen within the worker's next cycle, so the two meet at the same point on
    // each run and no second thread is needed.
    NativeBeforeStripLock([] { StripListClear(); });
    WorkerCycle(); // it has settled: the cleanup
    // Taken away before the test's own StripListClear, and so that it can't act in a later test.
    NativeBeforeStripLock(nullptr);
    ASSERT_EQ(NativeClipboardCount(), 1u);
    // The string XYZ is stripped, which leaves ab, and the rule makes the b a B. Had the clear
    // gone first, aXYZb would have come through.
    EXPECT_EQ(NativeClipboardAt(0), u"aB");
    EXPECT_TRUE(StripListLoaded());
    StripListClear();
    IntakeReset();
    WorkerResetAccumulator();
    PlatformIntakeLockDelete();
    NativeClipboardReset();
}

} // namespace
