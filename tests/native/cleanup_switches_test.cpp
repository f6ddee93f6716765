// The cleanup with the switches of the strip list: the repairs before the
// strip pass, repeated-texts on the output, and no switch: today's output.
#include <gtest/gtest.h>

#include "pipeline/cleanup.h"
#include "platform/native.h"
#include "plugin/plugin.h"
#include "repeats/resent.h"
#include "test_util.h"

namespace {

// What a step does: a settled text through the cleanup, a write by
// another program, a failure of the cleanup's next clipboard write, or the
// clipboard's sequence number reading as 0 (unknown) from then on.
enum Action { kSend, kOtherProgramWrites, kNextWriteFails, kSequenceUnknown };

// Steps are written as aggregates, so the field order matters. For the three actions other than
// kSend, Run does not act on the remaining fields, and `expect` is compared only when
// `expect_write` is true.
struct Step {
    Action action;
    std::u16string text;   // kSend: the settled text, chunk CR LF included
    bool expect_write;     // kSend: whether a text reaches the clipboard
    std::u16string expect; // and which
};

// Each of these ends in CR LF, so a test can join them with + in front of further lines and still
// get one list entry or switch per line.
const std::u16string kTexts = u";nubrik: repeated-texts\r\n";
const std::u16string kCharacters = u";nubrik: repeated-characters\r\n";
const std::u16string kPhrases = u";nubrik: repeated-phrases\r\n";

class CleanupSwitches : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override
    {
        StripListClear();
        NativeClipboardReset();
        ResentReset();
    }
    // SetUp runs once per test, but the tables run many cases inside one test, so each case calls
    // this again. Otherwise the last text of one case would carry into the next: the first
    // RepeatedTexts case ends with page1 on the clipboard, and the second starts by expecting
    // page1 to be written.
    static void Fresh()
    {
        StripListLoadFrom(nullptr, nullptr, nullptr);
        NativeClipboardReset();
        ResentReset();
    }
    // Runs the steps in order on the list that file gives.
    static void Run(const std::u16string &file, const std::vector<Step> &steps)
    {
        // Only the list is loaded here. The clipboard and the remembered last text carry over from
        // an earlier Run, and some tests call Run twice without Fresh for exactly that reason.
        LoadStripListFromBytes(LittleEndian(file));
        for (size_t i = 0; i < steps.size(); i++) {
            const Step &step = steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ", " + Show(step.text));
            if (step.action == kOtherProgramWrites) {
                NativeClipboardOtherProgramWrites();
                continue;
            }
            if (step.action == kNextWriteFails) {
                // This affects one write only: the send that follows must leave the count
                // unchanged, and the one after it must get through.
                NativeClipboardFailNext(1);
                continue;
            }
            if (step.action == kSequenceUnknown) {
                // There is no step that turns this off again. Later cases that expect a repeat to
                // be held back rely on Fresh to restore the number.
                NativeClipboardSequenceUnknown(true);
                continue;
            }
            // Taken anew for each send, so earlier steps do not matter. It is also the index the
            // next text will have, because NativeClipboardAt counts from 0.
            size_t before = NativeClipboardCount();
            // Cleanup is given a writable buffer, while the steps are const and are still needed
            // for messages, so it works on a copy.
            std::u16string text = step.text;
            ::Cleanup(&text[0]);
            if (!step.expect_write) {
                // The streamed message is evaluated only when the check fails, so index `before`
                // is read only once the count shows that something arrived there.
                EXPECT_EQ(NativeClipboardCount(), before)
                    << "the clipboard got " << Show(NativeClipboardAt(before));
                continue;
            }
            // Exactly one write is required; two would fail as well. A failed ASSERT returns from
            // Run alone: the remaining steps of this case are skipped, but the calling test goes
            // on with its next case.
            ASSERT_EQ(NativeClipboardCount(), before + 1) << "nothing reached the clipboard";
            EXPECT_EQ(NativeClipboardAt(before), step.expect)
                << "clipboard holds " << Show(NativeClipboardAt(before)) << ", expected "
                << Show(step.expect);
        }
    }
};

Step Send(const std::u16string &text, const std::u16string &expect)
{
    return {kSend, text, true, expect};
}
// Covers both a text that is held back and one whose write fails, since the clipboard count stays
// the same either way.
Step SendNothing(const std::u16string &text) { return {kSend, text, false, u""}; }
const Step kOther = {kOtherProgramWrites, u"", false, u""};
const Step kFail = {kNextWriteFails, u"", false, u""};
const Step kUnknown = {kSequenceUnknown, u"", false, u""};

// Lines of a page as the game draws it; the chunk's CR LF comes in front.
const std::u16string kLine1 = u"放課後の教室には誰もいなかった。";
// The three page lines are 16, 15 and 15 UTF-16 units long, all above the ten units a last text
// needs before it cuts the next one. A shorter replacement would make the growing-page cases go
// whole.
const std::u16string kLine2 = u"窓の外では雨が降り続いている。";
const std::u16string kLine3 = u"僕は鞄を手に取り、廊下へ出た。";

// The line with its last unit (。) turned into ！.
std::u16string Exclaimed(const std::u16string &line)
{
    // Dropping one UTF-16 unit is enough because 。 is a single unit. The line must not be empty.
    return line.substr(0, line.size() - 1) + u"\uFF01";
}

TEST_F(CleanupSwitches, RepeatedTexts)
{
    const std::u16string page1 = u"\r\n" + kLine1;
    // Each page starts with the whole page before it, which is what lets repeated-texts see growth
    // instead of a new text.
    const std::u16string page2 = page1 + u"\r\n" + kLine2;
    const std::u16string page3 = page2 + u"\r\n" + kLine3;
    // A name tag and speech in corner brackets: the cut falls behind the
    // line break that the closing bracket becomes.
    const std::u16string said1 = u"\r\n【Ren】\u300Cまた明日ね、先輩\u300D";
    // No CR LF stands between the two speeches. Once converted, said1 is 17 units (a tag of 5, a
    // break, 8 of speech, a break), and said2 begins with those same 17, so what remains starts at
    // 【Aki】.
    const std::u16string said2 = said1 + u"【Aki】\u300Cうん、またね\u300D";
    struct Case {
        const char *what;
        std::u16string file;
        std::vector<Step> steps;
    };
    // The remembered text is the full page, not the part written: after page2 puts only kLine2 on
    // the clipboard, page3 still yields kLine3 alone. A failed write leaves the memory as it was:
    // with kLine1 remembered and page2 failed, page3 is cut behind kLine1 and gives kLine2 and
    // kLine3 together.
    const Case cases[] = {
        {"the same text while the clipboard holds it: one write",
         kTexts,
         {Send(page1, kLine1), SendNothing(page1), SendNothing(page1)}},
        {"the same text after another program wrote: written again",
         kTexts,
         {Send(page1, kLine1), kOther, Send(page1, kLine1), SendNothing(page1)}},
        {"a page growing line by line: each new line alone",
         kTexts,
         {Send(page1, kLine1), Send(page2, kLine2), Send(page3, kLine3), SendNothing(page3)}},
        {"a page of speech: the new speech with its tag",
         kTexts,
         {Send(said1, u"【Ren】\r\nまた明日ね、先輩\r\n"),
          Send(said2, u"【Aki】\r\nうん、またね\r\n")}},
        {"the line breaks in front of the new part go",
         kTexts,
         {Send(page1, kLine1), Send(page1 + u"\r\n\u300C\u300D\r\n" + kLine2, kLine2)}},
        {"only line breaks added: nothing new",
         kTexts,
         {Send(page1, kLine1), SendNothing(page1 + u"\u300D\r\n")}},
        {"a short last text does not cut the next",
         kTexts,
         {Send(u"\r\nはい", u"はい"),
          Send(u"\r\nはい\r\nそれじゃ、行こうか。", u"はい\r\nそれじゃ、行こうか。")}},
        {"nine units do not cut, ten do",
         kTexts,
         {Send(u"\r\n123456789", u"123456789"),
          Send(u"\r\n123456789\r\nnext", u"123456789\r\nnext"),
          Send(u"\r\n1234567890", u"1234567890"), Send(u"\r\n1234567890\r\nnext", u"next")}},
        {"a text that differs from the last only in its last unit is written",
         kTexts,
         {Send(page1, kLine1), Send(u"\r\n" + Exclaimed(kLine1), Exclaimed(kLine1)),
          Send(u"\r\n1234567890", u"1234567890"),
          Send(u"\r\n1234567891\r\nnext", u"1234567891\r\nnext")}},
        {"a text that goes on inside the last one's line is not cut",
         kTexts,
         {Send(u"\r\nありがとうございます", u"ありがとうございます"),
          Send(u"\r\nありがとうございます、先生。", u"ありがとうございます、先生。")}},
        {"a different text goes whole and becomes the last",
         kTexts,
         {Send(page1, kLine1), Send(u"\r\n" + kLine2, kLine2), Send(page1, kLine1),
          SendNothing(page1)}},
        {"a page after another program wrote goes whole, then line by line",
         kTexts,
         {Send(page1, kLine1), kOther, Send(page2, kLine1 + u"\r\n" + kLine2),
          Send(page3, kLine3)}},
        {"a failed write does not count: the text comes again",
         kTexts,
         {Send(page1, kLine1), kFail, SendNothing(u"\r\n" + kLine2),
          Send(u"\r\n" + kLine2, kLine2)}},
        {"a failed new line comes with the next one",
         kTexts,
         {Send(page1, kLine1), kFail, SendNothing(page2), Send(page3, kLine2 + u"\r\n" + kLine3)}},
        {"a sequence number of 0 is unknown: the same text goes again",
         kTexts,
         {kUnknown, Send(page1, kLine1), Send(page1, kLine1), Send(page1, kLine1)}},
        {"a sequence number of 0 is unknown: a grown page goes whole",
         kTexts,
         {kUnknown, Send(page1, kLine1), Send(page2, kLine1 + u"\r\n" + kLine2)}},
        {"a number that becomes unknown after the write: whole",
         kTexts,
         {Send(page1, kLine1), kUnknown, Send(page1, kLine1)}},
        {"the strip pass comes first: a text equal once stripped",
         kTexts + u"<wait>\r\n",
         {Send(page1 + u"<wait>", kLine1), SendNothing(page1)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Run(c.file, c.steps);
    }
}

// Without their switch, none of the repairs runs: every text goes whole,
// exactly as the strip pass and the conversion leave it, however often it
// comes. Comment lines that merely look like switches change nothing.
TEST_F(CleanupSwitches, NoSwitchNoChange)
{
    const std::u16string page1 = u"\r\n" + kLine1;
    const std::u16string page2 = page1 + u"\r\n" + kLine2;
    // Three near misses: a blank after the semicolon, a doubled semicolon, and a word that is no
    // switch.
    const std::u16string looks_like = u"; nubrik: repeated-texts\r\n;;nubrik: repeated-phrases\r\n"
                                      u";nubrik: repeated-everything\r\n";
    // Doubled characters, repeated phrases and a page sent twice all have to survive. The last
    // step shows that the strip pass still works: <y> goes, the opening bracket's break is dropped
    // as a leading one, and the closing bracket's break stays.
    const std::vector<Step> steps = {
        Send(u"\r\nおおははよようう", u"おおははよようう"),
        Send(u"\r\n今日は晴れ。　今日は晴れ。今日は晴れ。",
             u"今日は晴れ。　今日は晴れ。今日は晴れ。"),
        Send(u"\r\n雨雨が雨が降雨が降る", u"雨雨が雨が降雨が降る"),
        Send(page1, kLine1),
        Send(page1, kLine1),
        Send(page2, kLine1 + u"\r\n" + kLine2),
        Send(u"\r\n\u300Cx<y>\u300D", u"x\r\n"),
    };
    struct Case {
        const char *what;
        std::u16string file;
    };
    const Case cases[] = {
        {"no switch line", u"<y>\r\n"},
        {"comments that look like switches", looks_like + u"<y>\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Run(c.file, steps);
    }
    // Each switch leaves what the others repair alone.
    Fresh();
    // Sending the same page twice gives two writes, because neither of these switches compares a
    // text with the last one.
    Run(kCharacters + kPhrases, {Send(page1, kLine1), Send(page1, kLine1)});
    Fresh();
    Run(kTexts, {Send(u"\r\nおおははよようう", u"おおははよようう"),
                 Send(u"\r\n今日は晴れ。今日は晴れ。", u"今日は晴れ。今日は晴れ。")});
}

TEST_F(CleanupSwitches, RepairsComeBeforeTheStripPass)
{
    struct Case {
        const char *what;
        std::u16string file;
        std::u16string text;
        std::u16string expect;
    };
    // Each row fails if the order changes. 、先輩 does not occur in the doubled text, only after the
    // repair makes it おはよう、先輩. Stripping 。今 first would leave 今日は晴れ日は晴れ。, which no longer holds
    // two equal copies. In the third row the characters must be repaired before the phrases, or
    // the two copies differ.
    const Case cases[] = {
        {"an entry matches the repaired text", kCharacters + u"、先輩\r\n",
         u"\r\nおおははよようう、、先先輩輩", u"おはよう"},
        {"an entry across the join of two copies goes with the repair", kPhrases + u"。今\r\n",
         u"\r\n今日は晴れ。今日は晴れ。", u"今日は晴れ。"},
        {"a clean copy and a repeated-character copy become one line", kCharacters + kPhrases,
         u"\r\n今日は晴れ。今今日日はは晴晴れれ。。", u"今日は晴れ。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Run(c.file, {Send(c.text, c.expect)});
    }
    SCOPED_TRACE("repeated-texts compares the repaired text");
    Fresh();
    // おはよう has only four units, so the ten-unit minimum applies to cutting a longer text, not to
    // holding back an equal one.
    Run(kCharacters + kTexts,
        {Send(u"\r\nおはよう", u"おはよう"), SendNothing(u"\r\nおおははよようう")});
}

// U+808C (肌, "skin") and U+808D are break characters by default; with
// no-ideograph-breaks they stay the characters they are, and only they:
// the corner brackets and U+0003 still become line breaks.
TEST_F(CleanupSwitches, NoIdeographBreaks)
{
    const std::u16string kKeep = u";nubrik: no-ideograph-breaks\r\n";
    struct Case {
        const char *what;
        std::u16string file;
        std::u16string text;
        bool expect_write;
        std::u16string expect;
    };
    // In the bracket row, the break from the opening bracket leads the text and is dropped, while
    // the closing bracket and U+0003 give one break each, hence two in a row before the last
    // character.
    const Case cases[] = {
        {"default: U+808C breaks the line", u"", u"\r\n彼女の肌は白い。", true,
         u"彼女の\r\nは白い。"},
        {"default: U+808D too", u"", u"\r\na\u808Db", true, u"a\r\nb"},
        {"the switch keeps U+808C", kKeep, u"\r\n彼女の肌は白い。", true, u"彼女の肌は白い。"},
        {"the switch keeps U+808D", kKeep, u"\r\na\u808Db", true, u"a\u808Db"},
        {"the corner brackets and U+0003 still break", kKeep, u"\r\n\u300C肌\u300D\u0003肍", true,
         u"肌\r\n\r\n肍"},
        {"a leading U+808C is text, not a line break to drop", kKeep, u"\r\n\u808C", true,
         u"\u808C"},
        {"default: a lone U+808C is only a line break: nothing", u"", u"\r\n\u808C", false, u""},
        {"in any case and spacing", u";NUBRIK:\t No-Ideograph-Breaks \r\n", u"\r\n肌", true, u"肌"},
        {"a word that only looks like it", u";nubrik: no-ideographs\r\n", u"\r\nx肌y", true,
         u"x\r\ny"},
        {"an entry with U+808C still matches first", kKeep + u"肌\r\n", u"\r\n彼女の肌は白い。",
         true, u"彼女のは白い。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        // The step is built by hand because `expect_write` varies by row, while Send and
        // SendNothing each fix it.
        Run(c.file, {{kSend, c.text, c.expect_write, c.expect}});
    }
    {
        SCOPED_TRACE("with repeated-texts, which compares the text as kept");
        Fresh();
        Run(kKeep + kTexts, {Send(u"\r\n彼女の肌は白い。", u"彼女の肌は白い。"),
                             SendNothing(u"\r\n彼女の肌は白い。")});
    }
    SCOPED_TRACE("the next load without the line: the default again");
    Fresh();
    Run(kKeep, {Send(u"\r\n肌", u"肌")});
    // No Fresh comes between these two runs, so it is the load itself that must drop the switch.
    Run(u"", {Send(u"\r\n彼女の肌は白い。", u"彼女の\r\nは白い。")});
}

// no-history marks every write to be kept out of the clipboard history,
// and changes nothing else: the same texts, the same repairs.
TEST_F(CleanupSwitches, NoHistoryMarksEveryWrite)
{
    struct Case {
        const char *what;
        std::u16string file;
        bool expect_mark;
    };
    const Case cases[] = {
        {"no line: no mark", u"", false},
        {"the switch", u";nubrik: no-history\r\n", true},
        {"in any case and spacing", u";NUBRIK:\t No-History \r\n", true},
        {"a word that only looks like it", u";nubrik: no-histories\r\n", false},
        {"with repeated-texts", u";nubrik: no-history\r\n" + kTexts, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        // The two lines differ, so the row with repeated-texts also makes two writes and every row
        // can check both marks.
        Run(c.file, {Send(u"\r\n" + kLine1, kLine1), Send(u"\r\n" + kLine2, kLine2)});
        // Stops the test before indexes 0 and 1 are read if either write is absent.
        ASSERT_EQ(NativeClipboardCount(), 2u);
        EXPECT_EQ(NativeClipboardNoHistoryAt(0), c.expect_mark);
        EXPECT_EQ(NativeClipboardNoHistoryAt(1), c.expect_mark);
    }
}

class ResentLifecycle : public CleanupSwitches {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so the whole test runs
    // inside that directory.
    TempCurrentDirectory directory_; // "nubrik.cfg" is this test's own: none
};

TEST_F(ResentLifecycle, FirstInitForgetsTheLastText)
{
    // The held-back second send proves that the text is remembered; without it, the write at the
    // end would show nothing.
    Run(kTexts, {Send(u"\r\n" + kLine1, kLine1), SendNothing(u"\r\n" + kLine1)});

    TransRecord record = {};
    PluginInit(&record);
    PluginDestroy(&record);

    // Fresh must not be called before this run: it resets the last text itself and would hide
    // whether PluginInit and PluginDestroy did.
    Run(kTexts, {Send(u"\r\n" + kLine1, kLine1)});
}

} // namespace
