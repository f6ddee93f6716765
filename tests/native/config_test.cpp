// nubrik.cfg's record: the warnings of a load, the Text Wait it sets, and
// what a load without a file says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config/interval.h"
#include "platform/native.h"
#include "settings/load_report.h"
#include "test_util.h"

namespace {

class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen().clear();
        StripListSetErrorSink(
            [](const char16_t *message) { seen() += std::u16string(message) + u"|"; });
        g_wait_interval.store(kIntervalDefault);
    }
    void TearDown() override
    {
        StripListClear();
        StripListSetErrorSink(nullptr);
        g_wait_interval.store(kIntervalDefault);
    }
    static std::u16string &seen()
    {
        static std::u16string messages;
        return messages;
    }
    // The header, then the lines, each ended by CR LF.
    static void Load(const std::vector<std::u16string> &lines)
    {
        std::u16string file = kStripListHeader;
        for (const std::u16string &line : lines)
            file += line + u"\r\n";
        LoadStripListFromBytes(LittleEndian(file));
    }
    static StripListReport Report()
    {
        StripListReport report;
        StripListReportGet(&report);
        return report;
    }
};

// Each line that looks like a mistake is a warning with its line (the
// header's three lines come first), and keeps its meaning: a comment that
// switches nothing, or a rule that is added.
TEST_F(Config, WarningsNameTheLineAndLoadTheRest)
{
    const std::u16string kLookAlike =
        u"this looks like ;nubrik: and is a comment: ;nubrik: has no blank inside it and an ASCII "
        u"colon";
    const struct {
        const char *what;
        std::u16string line;
        std::u16string warning; // after "line 4: warning: "
        uint32_t switches;      // what the file, with "<b>" after the line, switches on
    } cases[] = {
        {"a typo of a switch", u";nubrik: repeated-character",
         u"unknown word repeated-character; did you mean repeated-characters?", 0},
        {"a typo in capitals", u";NUBRIK: Websockt",
         u"unknown word Websockt; did you mean websocket?", 0},
        {"a word nubrik does not know", u";nubrik: reload",
         u"unknown word reload; did you mean "
         u"remove?",
         0},
        {"a port below the range", u";nubrik: websocket 80",
         u"websocket 80: websocket takes nothing or a port from 1024 to 65535; the line is a "
         u"comment",
         0},
        {"a port above it", u";nubrik: websocket 65536",
         u"websocket 65536: websocket takes nothing or a port from 1024 to 65535; the line is a "
         u"comment",
         0},
        {"a port that is no number", u";nubrik: websocket 7k",
         u"websocket 7k: websocket takes nothing or a port from 1024 to 65535; the line is a "
         u"comment",
         0},
        {"a wait below the range", u";nubrik: wait 49",
         u"wait 49: wait takes milliseconds from 50 to 30000; the line is a comment", 0},
        {"a wait above it", u";nubrik: wait 30001",
         u"wait 30001: wait takes milliseconds from 50 to 30000; the line is a comment", 0},
        {"a wait alone", u";nubrik: wait",
         u"wait: wait takes milliseconds from 50 to 30000; the line is a comment", 0},
        {"an origin with a path", u";nubrik: websocket-origin https://example.org/page",
         u"websocket-origin https://example.org/page: websocket-origin takes an origin such as "
         u"https://example.org or null, at most 127 characters, on at most 16 lines; the line is "
         u"a comment",
         0},
        {"a switch with a value", u";nubrik: repeated-texts 2",
         u"repeated-texts takes no value; the line is a comment", 0},
        {"a space before nubrik", u"; nubrik: repeated-texts", kLookAlike, 0},
        {"a space before the colon", u";nubrik : repeated-texts", kLookAlike, 0},
        {"a full-width colon", u";nubrik\uFF1A repeated-texts", kLookAlike, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        seen().clear();
        Load({c.line, u"<b>", u";nubrik: remove /(/"});
        StripListReport report = Report();
        const std::u16string warning = u"line 4: warning: " + c.warning;
        EXPECT_EQ(seen(),
                  warning + u"|line 6: missing closing parenthesis at character 1 of the pattern|");
        EXPECT_EQ(report.warnings, 1);
        EXPECT_EQ(std::u16string(report.first_warning), warning);
        EXPECT_EQ(report.first_warning_line, 4);
        EXPECT_EQ(report.errors, 1);
        EXPECT_EQ(report.switches, 0) << "the line stays a comment";
        EXPECT_EQ(StripListSwitches(), c.switches);
        EXPECT_EQ(StripListWebSocketPort(), 0u);
        EXPECT_EQ(StripListEntries(), std::vector<std::u16string>{u"<b>"}) << "the rest loads";
        EXPECT_EQ(g_wait_interval.load(), kIntervalDefault);
    }
}

// Lines that are not mistakes warn about nothing: the header, comments that
// merely mention nubrik, every known word, rule lines and their errors.
TEST_F(Config, NoWarningForWhatIsMeant)
{
    Load({u"; nubrik reads this file", u";nubrik", u";;nubrik: a comment of a comment",
          u";nubrik: repeated-characters", u";nubrik: REPEATED-PHRASES  ",
          u";nubrik: repeated-texts", u";nubrik:no-ideograph-breaks", u";nubrik: no-clipboard",
          u";nubrik: no-history", u";nubrik: websocket", u";nubrik: websocket 1024",
          u";nubrik: websocket 65535", u";nubrik: wait 50", u";nubrik: wait 30000",
          u";nubrik: remove /a/", u";nubrik: frobnicate /a/"});
    StripListReport report = Report();
    EXPECT_EQ(report.warnings, 0) << Show(std::u16string(report.first_warning));
    EXPECT_EQ(report.errors, 1) << "an unknown word before a slash is the rules' error";
    EXPECT_EQ(report.switches, 11);
    EXPECT_EQ(StripListSwitches(),
              uint32_t(kSwitchRepeatedCharacters | kSwitchRepeatedPhrases | kSwitchRepeatedTexts |
                       kSwitchNoIdeographBreaks | kSwitchNoClipboard | kSwitchNoHistory |
                       kSwitchWebSocket));
    EXPECT_EQ(StripListWebSocketPort(), 65535u) << "the last websocket line counts";
    EXPECT_EQ(g_wait_interval.load(), 30000) << "the last wait line counts";
}

// The report counts warnings after the errors, only when there are some;
// the dialog shows the first error, else the first warning.
TEST_F(Config, TheReportShowsTheFirstErrorElseTheFirstWarning)
{
    char16_t out[1024];
    Load({u";nubrik: repeated-character", u";nubrik: wait 5"});
    StripListReport report = Report();
    LoadReportText(&report, true, out, 1024);
    EXPECT_EQ(std::u16string(out),
              u"Read: 0 strings, 0 switches, 0 rules, 0 errors, 2 warnings\r\nline 4: warning: "
              u"unknown word repeated-character; did you mean repeated-characters?");
    Load({u";nubrik: wait 5", u";nubrik: remove /(/"});
    report = Report();
    LoadReportText(&report, true, out, 1024);
    EXPECT_EQ(std::u16string(out),
              u"Read: 0 strings, 0 switches, 0 rules, 1 error, 1 warning\r\n"
              u"line 5: missing closing parenthesis at character 1 of the pattern");
    StripListSetErrorSink(nullptr);
    NativeDebugTextsReset();
    Load({u";nubrik: wait 5"});
    EXPECT_EQ(NativeDebugTexts(), u"line 4: warning: wait 5: wait takes milliseconds from 50 to "
                                  u"30000; the line is a comment\n")
        << "without a sink, warnings go to the debug output";
    NativeDebugTextsReset();
}

// ";nubrik: wait MS" sets the Text Wait at every load of a file that has
// it; a load without one, or a clear, leaves it as it is.
TEST_F(Config, AWaitLineSetsTheTextWaitAtEveryLoad)
{
    Load({u";nubrik: wait 300"});
    EXPECT_EQ(g_wait_interval.load(), 300);
    EXPECT_EQ(Report().switches, 1);
    g_wait_interval.store(2000); // the dialog's OK
    StripListClear();
    EXPECT_EQ(g_wait_interval.load(), 2000) << "a clear leaves it";
    Load({u";nubrik: WAIT   75  "});
    EXPECT_EQ(g_wait_interval.load(), 75) << "the next load sets it again";
    g_wait_interval.store(2000);
    Load({u"<b>"});
    EXPECT_EQ(g_wait_interval.load(), 2000) << "a load without the line leaves it";
    Load({u";nubrik: wait 0300"});
    EXPECT_EQ(g_wait_interval.load(), 300);
}

// A load that finds no nubrik.cfg says so, with the folder it looked in; a
// file that is there, even empty, is read.
TEST_F(Config, AMissingFileIsReportedWithItsFolder)
{
    TempCurrentDirectory directory;
    StripListLoad();
    StripListReport report = Report();
    EXPECT_TRUE(report.missing);
    const std::string folder = directory.path + "/";
    EXPECT_EQ(std::u16string(report.folder), std::u16string(folder.begin(), folder.end()));
    char16_t out[1024];
    LoadReportText(&report, StripListLoaded(), out, 1024);
    EXPECT_EQ(std::u16string(out),
              u"No nubrik.cfg in " + std::u16string(folder.begin(), folder.end()));
    report.folder[0] = 0;
    LoadReportText(&report, true, out, 1024);
    EXPECT_EQ(std::u16string(out), u"No nubrik.cfg in the current folder");

    ASSERT_TRUE(WriteStripListFile(""));
    StripListLoad();
    report = Report();
    EXPECT_FALSE(report.missing);
    EXPECT_EQ(report.folder[0], 0);
    LoadReportText(&report, true, out, 1024);
    EXPECT_EQ(std::u16string(out), u"Read: 0 strings, 0 switches, 0 rules, 0 errors");
    StripListClear();
    EXPECT_FALSE(Report().missing) << "a clear forgets it";
}

} // namespace
