// The repairs of repeated text: each broken kind as games send it, clean
// lines with natural repetition that must come through unchanged, and the
// bounds of the in-place contract.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/cleanup.h"
#include "repeats/repeats.h"
#include "test_util.h"

namespace {

// Runs a repair on a copy of text with its NUL and checks the contract:
// never longer, the NUL right behind the returned length.
std::u16string Repaired(int32_t (*repair)(char16_t *, int32_t), const std::u16string &text)
{
    // The NUL is appended by hand so that it counts in the string's own size. The block then holds
    // text.size() + 1 units, and the check of block[length] below stays inside it even when the
    // repair removed nothing.
    std::u16string block = text + u'\0';
    // The repair gets the length without the NUL and works on the copy, which keeps text unchanged
    // for the comparisons that follow.
    int32_t length = repair(&block[0], int32_t(text.size()));
    EXPECT_GE(length, 0);
    EXPECT_LE(size_t(length), text.size()) << "the output may not grow";
    // EXPECT records a failure and goes on, so an impossible length has to end the function here:
    // as an index it would read outside the block. Returning the input lets the caller carry on
    // with its own comparison.
    if (length < 0 || size_t(length) > text.size())
        return text;
    // For おおははよようう eight units go in with the NUL at index 8. The characters repair returns 4, so
    // the NUL must now be at index 4, and the four units before it, おはよう, are the result.
    EXPECT_EQ(block[size_t(length)], u'\0') << "the NUL moves to the new end";
    return block.substr(0, size_t(length));
}

// Spells out the order that RepairRepeats has to keep: characters first, phrases second. The order
// matters where \r\nおはよう\r\nおおははよようう comes in: the phrases repair alone changes nothing, and only
// after the second line has become おはよう are the two lines equal, so that one of them can go.
int32_t Both(char16_t *text, int32_t length)
{
    // The inner call is an argument and so finishes before the outer one starts. The phrases
    // repair therefore gets the text as already changed in place, together with its new, perhaps
    // shorter, length.
    return RepairRepeatedPhrases(text, RepairRepeatedCharacters(text, length));
}
// Gives RepairRepeats the two-parameter form that Repaired takes a pointer to, with both repairs
// switched on.
int32_t Combined(char16_t *text, int32_t length) { return RepairRepeats(text, length, true, true); }

// The expected text after the characters repair alone, the phrases repair
// alone, and both in order; nullptr where the text stays as it is.
struct RepeatCase {
    const char *what;
    // Ends at its first NUL, since CheckCase builds a std::u16string from the bare pointer. A row
    // can therefore not test a NUL in the middle of a text.
    const char16_t *text;
    const char16_t *characters;
    const char16_t *phrases;
    // Used for two columns, the order written out in Both and RepairRepeats with both switches on,
    // so a row fails when the two part ways.
    const char16_t *both;
};

// Runs one row through four repairs, each starting from the row's own text, and then runs each
// repair again on its own output. The second pass has to change nothing. This catches a repair
// that takes its result for more damage: かっっこいい, rebuilt from four of each character, still holds
// two doubled runs and must stay as it is.
void CheckCase(const RepeatCase &c)
{
    SCOPED_TRACE(c.what);
    const std::u16string text = c.text;
    struct Column {
        const char *name;
        int32_t (*repair)(char16_t *, int32_t);
        const char16_t *expect;
    };
    const Column columns[] = {
        {"characters", RepairRepeatedCharacters, c.characters},
        {"phrases", RepairRepeatedPhrases, c.phrases},
        {"both in order", Both, c.both},
        {"RepairRepeats with both", Combined, c.both},
    };
    for (const Column &col : columns) {
        // The traces nest, so a failure inside Repaired, where neither the row nor the repair is
        // known, is still printed with both names.
        SCOPED_TRACE(col.name);
        // A nullptr column turns into the row's own text here. The string is built from col.expect
        // only when it is not null, as a std::u16string can't be made from a null pointer.
        std::u16string expect = col.expect != nullptr ? col.expect : text;
        std::u16string got = Repaired(col.repair, text);
        EXPECT_EQ(got, expect) << "got " << Show(got) << ", expected " << Show(expect);
        // The second pass gets got and not expect, so a row whose first pass went wrong still
        // shows whether the repair settles on its own output.
        std::u16string again = Repaired(col.repair, got);
        EXPECT_EQ(again, got) << "a second pass changed " << Show(got) << " into " << Show(again);
    }
}

TEST(Repeats, BrokenTextIsRepaired)
{
    const RepeatCase cases[] = {
        // Every character k times.
        {"each character twice", u"おおははよようう", u"おはよう", nullptr, u"おはよう"},
        {"after the settled text's CR LF", u"\r\nおおははよようう", u"\r\nおはよう", nullptr,
         u"\r\nおはよう"},
        {"name tag in front, unrepeated", u"【Ren】「「「まままたたた明明明日日日」」」",
         u"【Ren】「また明日」", nullptr, u"【Ren】「また明日」"},
        {"name tag repeated with the rest", u"【【RReenn】】「「ままたた明明日日」」",
         u"【Ren】「また明日」", nullptr, u"【Ren】「また明日」"},
        {"name tag repeated as a block", u"【Ren】【Ren】「「「まままたたた明明明日日日」」」",
         u"【Ren】【Ren】「また明日」", u"【Ren】「「「まままたたた明明明日日日」」」",
         u"【Ren】「また明日」"},
        {"name tag in angle brackets", u"＜アキラ＞「「「まままたたた明明明日日日」」」",
         u"＜アキラ＞「また明日」", nullptr, u"＜アキラ＞「また明日」"},
        {"a name that looks doubled stays", u"ココ「「ままたた明明日日」」", u"ココ「また明日」",
         nullptr, u"ココ「また明日」"},
        {"junk at the end stays", u"ままたた明明日日。", u"また明日。", nullptr, u"また明日。"},
        {"five times", u"あああああいいいいいううううう", u"あいう", nullptr, u"あいう"},
        {"four times, with a doubled character inside",
         u"かかかかっっっっっっっっここここいいいいいいいい", u"かっっこいい", nullptr,
         u"かっっこいい"},
        {"a clean copy in front goes", u"おはようおおははよようう", u"おはよう", nullptr,
         u"おはよう"},
        {"a clean copy on the line before", u"\r\nおはよう\r\nおおははよようう",
         u"\r\nおはよう\r\nおはよう", nullptr, u"\r\nおはよう\r\nおはよう"},
        {"English, single spaces kept", u"HHHeeellllllooo wwwooorrrlllddd", u"Hello world", nullptr,
         u"Hello world"},
        {"English, spaces doubled too", u"TThhee  qquuiicckk", u"The quick", nullptr, u"The quick"},
        {"surrogate pairs", u"\U00020BB7\U00020BB7野野家家ででごごははんん",
         u"\U00020BB7野家でごはん", nullptr, u"\U00020BB7野家でごはん"},
        {"ideographs three times, nothing else doubled", u"你你你好好好吗吗吗", u"你好吗", nullptr,
         u"你好吗"},
        {"a tag of one mark three times kept",
         u"？？？「「「まままあああまままあああ、、、………」」」", u"？？？「まあまあ、…」", nullptr,
         u"？？？「まあまあ、…」"},
        {"a tag of marks, then an unrepeated bracket", u"？？？「ままたた明明日日」",
         u"？？？「また明日」", nullptr, u"？？？「また明日」"},
        {"a two-kana name kept", u"ナナ「「归归档档，，好好的的」」", u"ナナ「归档，好的」",
         nullptr, u"ナナ「归档，好的」"},
        {"a name of two characters divided with the speech", u"太太郎郎「「ままたた明明日日」」",
         u"太郎「また明日」", nullptr, u"太郎「また明日」"},
        {"a name five times, its bracket and speech five times",
         u"太郎太郎太郎太郎太郎「「「「「こここここんんんんんにににににちちちちちははははは」」」」」",
         u"太郎太郎太郎太郎太郎「こんにちは」",
         u"太郎「「「「「こここここんんんんんにににににちちちちちははははは」」」」」",
         u"太郎「こんにちは」"},
        {"each character of a name five times, then its speech",
         u"太太太太太郎郎郎郎郎「「「「「こここここんんんんんにににににちちちちちははははは」」」」」",
         u"太郎「こんにちは」", nullptr, u"太郎「こんにちは」"},
        {"Latin letters doubled beside a garbled line", u"おおははよようう\r\naabbcc",
         u"おはよう\r\nabc", nullptr, u"おはよう\r\nabc"},
        {"snapshots whose characters are doubled", u"ああいいああいいううああいいううええ",
         u"あいあいうあいうえ", nullptr, u"あいうえ"},
        {"a name tag ending in a full-width colon", u"名前：ままたた明明日日", u"名前：また明日",
         nullptr, u"名前：また明日"},
        {"a name tag ending in a colon", u"Ren: ままたた明明日日", u"Ren: また明日", nullptr,
         u"Ren: また明日"},
        {"Chinese, four runs and a doubled comma", u"你你好好，，世世界界！！", u"你好，世界！",
         nullptr, u"你好，世界！"},

        // The line several times.
        {"three times, with and without a space", u"今日は晴れ。\u3000今日は晴れ。今日は晴れ。",
         nullptr, u"今日は晴れ。", u"今日は晴れ。"},
        {"the separator after the last copy goes with it",
         u"今日は晴れ。\u3000今日は晴れ。\u3000今日は晴れ。\u3000", nullptr, u"今日は晴れ。",
         u"今日は晴れ。"},
        {"the first line of a page three times",
         u"今日は晴れ。\r\n今日は晴れ。\r\n今日は晴れ。\r\n次の行です。", nullptr,
         u"今日は晴れ。\r\n次の行です。", u"今日は晴れ。\r\n次の行です。"},
        {"twice, ending differently", u"今日は晴れ。今日は晴れ！", nullptr, u"今日は晴れ。",
         u"今日は晴れ。"},
        {"a copy of a dozen wide characters, no full stop",
         u"お兄ちゃん、早く起きてよ！お兄ちゃん、早く起きてよ！", nullptr,
         u"お兄ちゃん、早く起きてよ！", u"お兄ちゃん、早く起きてよ！"},
        {"a short copy four times", u"――ピピピピッ。――ピピピピッ。――ピピピピッ。――ピピピピッ。",
         nullptr, u"――ピピピピッ。", u"――ピピピピッ。"},
        {"a statement of two ideographs", u"あの人は誰。あの人は誰。", nullptr, u"あの人は誰。",
         u"あの人は誰。"},
        {"a statement of three Latin words", u"See you tomorrow. See you tomorrow.", nullptr,
         u"See you tomorrow.", u"See you tomorrow."},
        {"punctuation: the majority", u"今日は晴れ！今日は晴れ。今日は晴れ。", nullptr,
         u"今日は晴れ。", u"今日は晴れ。"},
        {"speech in brackets", u"「今日は晴れ。」「今日は晴れ。」", nullptr, u"「今日は晴れ。」",
         u"「今日は晴れ。」"},
        {"name tag kept once", u"【Ren】今日はいい天気だね。今日はいい天気だね。", nullptr,
         u"【Ren】今日はいい天気だね。", u"【Ren】今日はいい天気だね。"},
        {"an angle-bracketed tag with each copy",
         u"＜アキラ＞「行くぞ！」＜アキラ＞「行くぞ！」＜アキラ＞「行くぞ！」", nullptr,
         u"＜アキラ＞「行くぞ！」", u"＜アキラ＞「行くぞ！」"},
        {"an angle-bracketed tag before unbracketed copies",
         u"＜アキラ＞今日はいい天気だね。＜アキラ＞今日はいい天気だね。", nullptr,
         u"＜アキラ＞今日はいい天気だね。", u"＜アキラ＞今日はいい天気だね。"},
        {"of two, the last stage of the typewriter", u"\r\n今日は晴れ\r\n今日は晴れ。", nullptr,
         u"\r\n今日は晴れ。", u"\r\n今日は晴れ。"},
        {"tag and speech together", u"【Ren】「今日はいい天気だね」【Ren】「今日はいい天気だね」",
         nullptr, u"【Ren】「今日はいい天気だね」", u"【Ren】「今日はいい天気だね」"},
        {"English", u"Good morning, Ren. Good morning, Ren.", nullptr, u"Good morning, Ren.",
         u"Good morning, Ren."},
        {"Chinese", u"今天天气很好。今天天气很好。", nullptr, u"今天天气很好。", u"今天天气很好。"},
        {"the first line repeated, then the page", u"今日は晴れ。今日は晴れ。\r\n次の行です。",
         nullptr, u"今日は晴れ。\r\n次の行です。", u"今日は晴れ。\r\n次の行です。"},
        {"the line again after CR LF", u"\r\n今日は晴れ。\r\n今日は晴れ。", nullptr,
         u"\r\n今日は晴れ。", u"\r\n今日は晴れ。"},
        {"CR LF copies under a tag line",
         u"\r\n【Ren】\r\n「今日は、いい天気だね」\r\n「今日は、いい天気だね」", nullptr,
         u"\r\n【Ren】\r\n「今日は、いい天気だね」", u"\r\n【Ren】\r\n「今日は、いい天気だね」"},
        {"near-copies on lines, punctuation, three with a majority",
         u"\r\n今日は晴れ。\r\n今日は晴れ！\r\n今日は晴れ。", nullptr, u"\r\n今日は晴れ。",
         u"\r\n今日は晴れ。"},
        {"a repaired copy under a clean one",
         u"【Ren】「「ここんんににちちはは」」\r\n【Ren】「こんにちは」",
         u"【Ren】「こんにちは」\r\n【Ren】「こんにちは」", nullptr, u"【Ren】「こんにちは」"},

        {"tag line and speech line again",
         u"\r\n【Ren】\r\n「また明日」\r\n【Ren】\r\n「また明日」", nullptr,
         u"\r\n【Ren】\r\n「また明日」", u"\r\n【Ren】\r\n「また明日」"},
        {"the page again, then a new line",
         u"\r\n【Ren】\r\n「また明日ね」\r\n【Ren】\r\n「また明日ね」\r\n【Rin】\r\n「うん」",
         nullptr, u"\r\n【Ren】\r\n「また明日ね」\r\n【Rin】\r\n「うん」",
         u"\r\n【Ren】\r\n「また明日ね」\r\n【Rin】\r\n「うん」"},

        // A name tag repeated before its speech.
        {"tag three times", u"少年少年少年「行くぞ」", nullptr, u"少年「行くぞ」",
         u"少年「行くぞ」"},
        {"tag twice", u"少年少年「行くぞ」", nullptr, u"少年「行くぞ」", u"少年「行くぞ」"},
        {"bracketed tag twice", u"【Ren】【Ren】「また明日」", nullptr, u"【Ren】「また明日」",
         u"【Ren】「また明日」"},

        {"a short speech twice after its tag", u"【Ren】「また明日」「また明日」", nullptr,
         u"【Ren】「また明日」", u"【Ren】「また明日」"},
        {"a tag line twice before its speech", u"\r\n【Ren】\r\n【Ren】\r\n「おはよう」", nullptr,
         u"\r\n【Ren】\r\n「おはよう」", u"\r\n【Ren】\r\n「おはよう」"},
        {"the speech again on the next line", u"\r\n【Ren】「また明日」\r\n「また明日」", nullptr,
         u"\r\n【Ren】「また明日」", u"\r\n【Ren】「また明日」"},
        {"a tag with a colon and its speech, three times",
         u"Ren: 「……本当に？」Ren: 「……本当に？」Ren: 「……本当に？」", nullptr,
         u"Ren: 「……本当に？」", u"Ren: 「……本当に？」"},
        {"tag and speech both repeated", u"アキラアキラ「また明日」「また明日」", nullptr,
         u"アキラ「また明日」", u"アキラ「また明日」"},
        {"a bracketed tag of marks twice", u"【？？？】【？？？】「動くな」", nullptr,
         u"【？？？】「動くな」", u"【？？？】「動くな」"},

        // Snapshots.
        {"growing at the end", u"雨雨が雨が降雨が降る", nullptr, u"雨が降る", u"雨が降る"},
        {"shrinking at the end", u"雨が降る雨が降雨が雨", nullptr, u"雨が降る", u"雨が降る"},
        {"growing at the front", u"る降るが降る雨が降る", nullptr, u"雨が降る", u"雨が降る"},
        {"shrinking at the front", u"雨が降るが降る降るる", nullptr, u"雨が降る", u"雨が降る"},
        {"with spaces", u"雨 雨が 雨が降 雨が降る", nullptr, u"雨が降る", u"雨が降る"},
        {"then the full line again", u"雨雨が雨が降雨が降る雨が降る", nullptr, u"雨が降る",
         u"雨が降る"},
        {"one series per line, no separator", u"雨雨が雨が降雨が降る風風が風が吹風が吹く", nullptr,
         u"雨が降る風が吹く", u"雨が降る風が吹く"},
        {"on lines of their own", u"\r\n雨\r\n雨が\r\n雨が降\r\n雨が降る", nullptr, u"\r\n雨が降る",
         u"\r\n雨が降る"},
        {"shrinking, on lines", u"\r\n雨が降る\r\n雨が降\r\n雨が\r\n雨", nullptr, u"\r\n雨が降る",
         u"\r\n雨が降る"},
        {"English shrinking on lines", u"\r\nHello!\r\nHello\r\nHell\r\nHel\r\nHe\r\nH", nullptr,
         u"\r\nHello!", u"\r\nHello!"},
        {"shrinking on lines after a punctuated copy",
         u"\r\n今日は晴れ。\r\n今日は晴れ\r\n今日は晴\r\n今日は\r\n今日\r\n今", nullptr,
         u"\r\n今日は晴れ。", u"\r\n今日は晴れ。"},
        {"two lines of a page, on lines",
         u"\r\n雨\r\n雨が\r\n雨が降\r\n雨が降る\r\n風\r\n風が\r\n風が吹\r\n風が吹く", nullptr,
         u"\r\n雨が降る\r\n風が吹く", u"\r\n雨が降る\r\n風が吹く"},
        {"a series cut by the worker's cycles",
         u"\r\n今今日今日は\r\n今日は晴今日は晴れ今日は晴れ。", nullptr, u"\r\n今日は晴れ。",
         u"\r\n今日は晴れ。"},
        {"a series over three cycles",
         u"\r\nHHeHelHellHello\r\nHello Hello tHello thHello the\r\nHello therHello there", nullptr,
         u"\r\nHello there", u"\r\nHello there"},
        {"speech drawn after its tag", u"【Ren】「「ま「また「また明「また明日「また明日」",
         nullptr, u"【Ren】「また明日」", u"【Ren】「また明日」"},
        {"English", u"HHeHelHellHello", nullptr, u"Hello", u"Hello"},
        // Longer series: wrong guesses at the first snapshot's length must
        // not use up what the right one needs.
        {"eight characters, no separator",
         u"ああるある晴ある晴れある晴れたある晴れた日ある晴れた日のある晴れた日のこ", nullptr,
         u"ある晴れた日のこ", u"ある晴れた日のこ"},
        {"Chinese with spaces", u"我 我们 我们明 我们明天 我们明天见 我们明天见吧 我们明天见吧。",
         nullptr, u"我们明天见吧。", u"我们明天见吧。"},
        {"with spaces, a comma inside",
         u"お お兄 お兄ち お兄ちゃ お兄ちゃん お兄ちゃん、 お兄ちゃん、起 お兄ちゃん、起き "
         u"お兄ちゃん、起きて お兄ちゃん、起きて！",
         nullptr, u"お兄ちゃん、起きて！", u"お兄ちゃん、起きて！"},
        {"the tag drawn too",
         u"【【R【Re【Ren【Ren】【Ren】「【Ren】「ま【Ren】「また【Ren】「また明【Ren】「また明日【Ren】「また明日」",
         nullptr, u"【Ren】「また明日」", u"【Ren】「また明日」"},
        {"two series of eight characters in one line, no separator",
         u"ああるある晴ある晴れある晴れたある晴れた日ある晴れた日のある晴れた日のこ"
         u"そそれそれかそれからそれから僕それから僕はそれから僕は駅それから僕は駅へ",
         nullptr, u"ある晴れた日のこそれから僕は駅へ", u"ある晴れた日のこそれから僕は駅へ"},
        {"shrinking, sixteen characters",
         u"ある晴れた日のこと、僕は駅前の喫ある晴れた日のこと、僕は駅前のある晴れた日のこと、僕は駅前"
         u"ある晴れた日のこと、僕は駅ある晴れた日のこと、僕はある晴れた日のこと、僕ある晴れた日のこと、"
         u"ある晴れた日のことある晴れた日のこある晴れた日のある晴れた日ある晴れたある晴れある晴あるあ",
         nullptr, u"ある晴れた日のこと、僕は駅前の喫", u"ある晴れた日のこと、僕は駅前の喫"},
    };
    for (const RepeatCase &c : cases)
        CheckCase(c);
}

TEST(Repeats, CleanTextIsLeftAlone)
{
    const char16_t *const clean[] = {
        // Doubled words and sound words; a doubled syllable; stutters.
        u"ドキドキ",
        u"そうそう",
        u"まあまあ",
        u"うんうん",
        u"ええ",
        u"はは",
        u"わ、わたし",
        u"こ、ここ",
        u"わ、わた、わたし",
        // Long vowels, dashes, ellipses, repeated punctuation.
        u"ーー",
        u"――――",
        u"……",
        u"・・・",
        u"！！",
        u"？！",
        u"ーーーーー！",
        // Phrases said twice or three times for effect, shouts.
        u"待って、待ってよ！",
        u"行くぞ、行くぞ、行くぞ、みんな！",
        u"無駄無駄無駄ァ",
        u"ありがとう、ありがとう",
        u"ちょっとちょっと！",
        u"がんばれがんばれがんばれ",
        u"はいはい、わかったよ。",
        u"ほらほら、早く早く！",
        u"もっともっと強く！",
        u"そうそうそう",
        u"Help me! Help me!",
        u"Buffalo buffalo Buffalo buffalo buffalo buffalo Buffalo buffalo",
        u"一番目の部屋。二番目の部屋。三番目の部屋。",
        // Numbers, names, runs inside clean words.
        u"1100",
        u"2000",
        u"１２",
        u"１２３４５６",
        u"ＨＰ：１１００／２０００",
        u"ココ",
        u"ララ「…」",
        u"ララ「ねえ」",
        u"「はい」「はい」",
        u"ララ「ねえ」「ねえ、聞いて」",
        u"【Ren】「はい」と「いいえ」",
        u"\r\n【Ren】「また明日」\r\n「また明日」\r\n【Rin】「うん」",
        u"きゃああああっ",
        u"かっっこいい",
        u"あああああっ！",
        u"ふふふ、そうね。",
        u"ドキドキ「何？」",
        // Two doubled runs are too little to tell from a clean word.
        u"ははいい",
        u"하하 호호",
        // English.
        u"Hello",
        u"\"aaah\"",
        u"Mississippi",
        u"bookkeeper",
        u"The committee will meet at 11 o'clock.",
        // Chinese, with its AABB doubled words.
        u"他们高高兴兴地回家了。",
        u"开开心心快快乐乐",
        u"高高兴兴、快快乐乐、平平安安！！",
        u"谢谢你。",
        u"我今天很高兴。",
        // Lines of a page as the pipeline gathers them.
        u"\r\n【Ren】「ドキドキするね……」",
        u"\r\n【Ren】\r\n「ねえ、ねえ、聞いてる？」",
        u"\r\nはい\r\nはい",
        u"\r\n私は犬が好きです。\r\n私は猫が好きです。",
        u"\r\n【Rin】\u3000「……」",
        u"「すごい……すごいよ！」\u0003「本当に？」",
        u"\r\n今日は晴れ。\r\n明日は雨。",
        // A song's or a refrain's line twice, then more of it.
        u"\r\nHappy birthday to you\r\nHappy birthday to you\r\nHappy birthday, dear Ren",
        u"春が来た\r\n春が来た\r\nどこに来た",
        u"いち、に、さん、し\r\nいち、に、さん、し\r\nもう一回！",
        u"\r\nある晴れた日のこと。\r\nある晴れた日のこと。\r\n僕は学校へ向かっていた。",
        u"\r\nふるさとの空\r\nふるさとの海\r\nふるさとの空\r\nいつまでも",
        u"\r\n夜が明ける\r\n朝が来る\r\n夜が明ける\r\n朝が来る\r\nまた今日も",
        u"え\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000", // padding, not snapshots
        // Short lines of a song or a call on lines of their own, as in a line.
        u"会いたい\r\n会いたい\r\n会いたい",
        u"南無阿弥陀仏\r\n南無阿弥陀仏\r\n南無阿弥陀仏",
        u"春が来た\r\n春が来た\r\n春が来た",
        u"We will, we will rock you\r\nWe will, we will rock you",
        u"\r\n次の行です。\r\nねえちょっと待っててね！\r\nねえちょっと待っててね！\r\n最後。",
        // Codes and colours: Latin letters doubled with nothing else doubled.
        u"aabbcc",
        u"ＡＡＢＢＣＣ",
        u"ffeedd",
        u"llaammaa",
        u"id: aabbccdd",
        // Ideographs twice with no other evidence; a shout over two lines;
        // a stutter with supplementary ideographs.
        u"你你好好吗吗",
        u"ああああ\r\nああああああ",
        u"\U00020BB7\U00020BB7野\U00020BB7野家",
        // Copies of a tagged speech with more speech after them; a tagged
        // line and a clean line that begins with the same speech.
        u"【Ren】「また明日」「また明日」もう帰る",
        u"【Ren】「また明日」\r\n「また明日」と言った",
    };
    for (const char16_t *text : clean) {
        RepeatCase c = {"clean", text, nullptr, nullptr, nullptr};
        std::string what = "clean: " + Show(text);
        SCOPED_TRACE(what);
        CheckCase(c);
    }
}

// Texts a wrong reading would make worse: content lost or moved. Each is
// repaired only by a reading that rebuilds it, or left as it came.
TEST(Repeats, NoReadingLosesOrMovesContent)
{
    // The first two rows are the same series. Its snapshots have 1, 2, 3, 4 and 5 units, 15 in
    // all, and the last one, ピピピピッ, is the line. Without the spaces it is a single run of ピ, and a
    // reading that cut it elsewhere would change how many ピ remain. In the colon row the second
    // copy lacks the 。 of the first, so the copy that is kept has to carry it. In ユイ「ドドドキキキドドドキキキ」
    // the characters repair gives ドキドキ, which the phrases repair must then not halve.
    const RepeatCase cases[] = {
        {"a series of a line that holds a run", u"ピピピピピピピピピピピピピピッ", nullptr,
         u"ピピピピッ", u"ピピピピッ"},
        {"the same with spaces", u"ピ ピピ ピピピ ピピピピ ピピピピッ", nullptr, u"ピピピピッ",
         u"ピピピピッ"},
        {"a line that starts with marks, twice",
         u"……そうか、そういうことだったのか。……そうか、そういうことだったのか。", nullptr,
         u"……そうか、そういうことだったのか。", u"……そうか、そういうことだったのか。"},
        {"short copies in brackets stay", u"「すみませんすみません」", nullptr, nullptr, nullptr},
        {"copies in brackets keep the closing one",
         u"「その日、僕は彼女と出会った。その日、僕は彼女と出会った。」", nullptr,
         u"「その日、僕は彼女と出会った。」", u"「その日、僕は彼女と出会った。」"},
        {"copies behind a colon tag leave no stray mark",
         u"警告: %B は…を使用しています。%B は…を使用しています", nullptr,
         u"警告: %B は…を使用しています。", u"警告: %B は…を使用しています。"},
        {"copies with marks in front of their speech",
         u"？？？「今日はいい天気ですね」？？？「今日はいい天気ですね」", nullptr,
         u"？？？「今日はいい天気ですね」", u"？？？「今日はいい天気ですね」"},
        {"short ones of that shape stay", u"？？？「X」？？？「X」", nullptr, nullptr, nullptr},
        {"copies whose marks in front differ stay",
         u"――今日はいい天気だね、散歩に行こう。今日はいい天気だね、散歩に行こう。", nullptr,
         nullptr, nullptr},
        {"a sound word in speech, every character three times", u"ユイ「ドドドキキキドドドキキキ」",
         u"ユイ「ドキドキ」", nullptr, u"ユイ「ドキドキ」"},
        {"an indent, then every character twice", u"\u3000ままたた明明日日", u"\u3000また明日",
         nullptr, u"\u3000また明日"},
        {"an indent, then a series", u"\u3000雨雨が雨が降雨が降る", nullptr, u"\u3000雨が降る",
         u"\u3000雨が降る"},
        {"a series cut right after its first snapshot", u"\r\nこ\r\nこれこれはこれは本", nullptr,
         u"\r\nこれは本", u"\r\nこれは本"},
        {"a series cut twice", u"\r\nこ\r\nこれ\r\nこれはこれは本", nullptr, u"\r\nこれは本",
         u"\r\nこれは本"},
        {"a series on lines of their own", u"\r\nこ\r\nこれ\r\nこれは\r\nこれは本", nullptr,
         u"\r\nこれは本", u"\r\nこれは本"},
        {"a name, an unrepeated bracket, the speech doubled",
         u"お母さん「ここれれににししよよううかかなな」", u"お母さん「これにしようかな」", nullptr,
         u"お母さん「これにしようかな」"},
        {"an unrepeated bracket at the line's start", u"「ままたた明明日日」", u"「また明日」",
         nullptr, u"「また明日」"},
    };
    // Rows with three nullptr are texts where each reading would lose something. In the row that
    // starts with ―― only the first copy has the dashes, so the copies are not equal and both
    // stay.
    for (const RepeatCase &c : cases)
        CheckCase(c);
}

// Natural repetition that an earlier reading damaged: each left as it is.
TEST(Repeats, EmphasisAndNearLinesAreLeftAlone)
{
    // The end marks decide several rows. Of the three lines 今日は晴れ。 ！ 。 in BrokenTextIsRepaired two
    // agree, a majority, and one line is left; the four lines here stand two against two and stay.
    // In one line, 今日は晴れ！ twice is a shout and stays, while the same words ending once in 。 and
    // once in ！ are reduced there.
    const char16_t *const clean[] = {
        // Calls, thanks and pleas said again for effect; a short copy that
        // is no statement.
        u"ありがとう。ありがとう。",
        u"お兄ちゃん！お兄ちゃん！お兄ちゃん！",
        u"お兄ちゃん……お兄ちゃん……",
        u"すみませんすみません",
        u"そうですね。そうですね？",
        u"Somebody help me! Somebody help me!",
        u"今日は晴れ！今日は晴れ！",
        u"あの人だよ。あの人だよ。",                               // one ideograph
        u"Goodbye everyone. Goodbye everyone.",                    // two Latin words
        u"もう二度としないから許して、もう二度としないから許して", // joined by a comma
        // Lines that differ in a mark or a sign, or in a letter.
        u"\r\nそうなんですか？\r\nそうなんですか！",
        u"\r\ncbreak -icanon\r\n-cbreak icanon",
        u"\r\n右へ行く\r\n左へ行く\r\n右へ行く",
        u"\r\nはい\r\nうん\r\nはい\r\nうん",
        u"\r\n今日は晴れ。\r\n今日も晴れ。\r\n今日は晴れ。",
        u"\r\n今日は晴れ。\r\n今日は晴れ！\r\n今日は晴れ？",
        u"\r\n今日は晴れ。\r\n今日は晴れ！\r\n今日は晴れ。\r\n今日は晴れ！", // no majority
        u"その日、僕は彼女と出会った。その日、僕は彼女に出会った。その日、僕は彼女に出会った。",
        // Stutters that grow with commas.
        u"わ、わた、わたし、わたしは",
        u"あ、あの、あのね、あのねっ",
        u"雨、雨が、雨が降、雨が降る",
        // Chinese doubled words in chains.
        u"开开心心快快乐乐平平安安",
        u"寻寻觅觅冷冷清清凄凄惨惨戚戚",
        u"爷爷奶奶爸爸妈妈",
        u"你你好好世世界界啊啊",
        // Laughter and exclamations.
        u"ははは ふふふ へへへ",
        u"하하하 호호호",
        u"ええーーっっ！？",
        u"ううーーっっ！！",
        u"ラララ\u3000ラララ\u3000ラララ",
        // Latin names whose halves repeat.
        u"MOMO「はい」",
        u"ＫＯＫＯ「ねえ」",
    };
    // The same loop as for the clean texts above: no column may change these rows, so a repair
    // that is widened for one table is held back by the other.
    for (const char16_t *text : clean) {
        RepeatCase c = {"clean", text, nullptr, nullptr, nullptr};
        std::string what = "clean: " + Show(text);
        SCOPED_TRACE(what);
        CheckCase(c);
    }
}

// Each threshold with a row on either side of it.
TEST(Repeats, ThresholdsAtTheirEdges)
{
    const RepeatCase cases[] = {
        // A copy in one line: a dozen wide characters (weight 24) with its
        // marks, or a statement, or four copies.
        {"weight 24: a sentence", u"ねえちょっと待っててね！ねえちょっと待っててね！", nullptr,
         u"ねえちょっと待っててね！", u"ねえちょっと待っててね！"},
        {"weight 23: a call", u"Aちょっと待っててよね！Aちょっと待っててよね！", nullptr, nullptr,
         nullptr},
        {"three copies of a call", u"お兄ちゃん！お兄ちゃん！お兄ちゃん！", nullptr, nullptr,
         nullptr},
        {"four copies of a call", u"お兄ちゃん！お兄ちゃん！お兄ちゃん！お兄ちゃん！", nullptr,
         u"お兄ちゃん！", u"お兄ちゃん！"},
        {"four copies, words of weight 8", u"がんばれ！がんばれ！がんばれ！がんばれ！", nullptr,
         nullptr, nullptr},
        // The characters repair: three letter runs, three units of junk,
        // k up to 5.
        {"two letter runs", u"ははいい", nullptr, nullptr, nullptr},
        {"three letter runs", u"ははいいえ\u3048", u"はいえ", nullptr, u"はいえ"},
        {"three units of junk", u"ままたた明明日日！？。", u"また明日！？。", nullptr,
         u"また明日！？。"},
        {"four units of junk", u"ままたた明明日日！？。」", nullptr, nullptr, nullptr},
        {"five times", u"あああああいいいいいううううう", u"あいう", nullptr, u"あいう"},
        {"seven times: no k", u"あああああああいいいいいいいううううううう", nullptr, nullptr,
         nullptr},
        // Snapshots: three of them, the full one of four word characters.
        {"two snapshots", u"雨が降雨が降る", nullptr, nullptr, nullptr},
        {"three snapshots", u"雨が雨が降雨が降る", nullptr, u"雨が降る", u"雨が降る"},
        {"a full snapshot of three", u"雨雨が雨が降", nullptr, nullptr, nullptr},
        // Lines: copies weigh as in a line (24, a statement or four
        // copies), with words of weight 8; blocks with a tag or of a sentence.
        {"line copies of weight 24", u"\r\nねえちょっと待っててね！\r\nねえちょっと待っててね！",
         nullptr, u"\r\nねえちょっと待っててね！", u"\r\nねえちょっと待っててね！"},
        {"line copies of weight 23", u"\r\nAちょっと待っててよね！\r\nAちょっと待っててよね！",
         nullptr, nullptr, nullptr},
        {"four line copies of weight 8", u"\r\nまた明日\r\nまた明日\r\nまた明日\r\nまた明日",
         nullptr, u"\r\nまた明日", u"\r\nまた明日"},
        {"four line copies of weight 6", u"\r\nまた明\r\nまた明\r\nまた明\r\nまた明", nullptr,
         nullptr, nullptr},
        // A bracketed tag holds 1 to 24 units.
        {"a bracketed tag of 24 units",
         u"【abcdefghijklmnopqrstuvwx】「「「まままたたた明明明日日日」」」",
         u"【abcdefghijklmnopqrstuvwx】「また明日」", nullptr,
         u"【abcdefghijklmnopqrstuvwx】「また明日」"},
        {"a bracketed tag of 25 units",
         u"【abcdefghijklmnopqrstuvwxy】「「「まままたたた明明明日日日」」」", nullptr, nullptr,
         nullptr},
        // Ideographs alone: three times they are garbled, twice they need
        // other evidence (AABB words).
        {"ideographs three times", u"你你你好好好吗吗吗", u"你好吗", nullptr, u"你好吗"},
        {"ideographs twice", u"你你好好吗吗", nullptr, nullptr, nullptr},
        {"an untagged block of a sentence's weight",
         u"\r\n今日はいい天気\r\nだから散歩しよう\r\n今日はいい天気\r\nだから散歩しよう", nullptr,
         u"\r\n今日はいい天気\r\nだから散歩しよう", u"\r\n今日はいい天気\r\nだから散歩しよう"},
        {"an untagged block of that weight, then more lines",
         u"\r\n今日はいい天気\r\nだから散歩しよう\r\n今日はいい天気\r\nだから散歩しよう\r\nどこへ行こうか",
         nullptr, nullptr, nullptr},
        {"an untagged block lighter than that",
         u"\r\n今日は晴れ\r\nまた明日\r\n今日は晴れ\r\nまた明日", nullptr, nullptr, nullptr},
    };
    for (const RepeatCase &c : cases)
        CheckCase(c);
}

// The repairs read the text as the cleanup's break conversion will cut it,
// so that the cleanup of the output has nothing left to repair.
TEST(Repeats, OnePassSeesThroughCornerBrackets)
{
    struct Case {
        const char *what;
        const char16_t *text;
        const char16_t *expect; // nullptr: as it came
    } const cases[] = {
        {"a series after a name, in brackets", u"太郎「ああいあいうあいうえ」",
         u"太郎「あいうえ」"},
        {"a speech as copies after its tag",
         u"太郎「お兄ちゃん、早く起きてよ！お兄ちゃん、早く起きてよ！」",
         u"太郎「お兄ちゃん、早く起きてよ！」"},
        {"a clean speech", u"太郎「ああ、そうだね」", nullptr},
        {"copies of speech, then more", u"【Ren】「また明日」「また明日」もう帰る", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string text = c.text;
        std::u16string block = text + u'\0';
        int32_t n = RepairRepeatsAsCut(&block[0], int32_t(text.size()), true, true, true);
        std::u16string got = block.substr(0, size_t(n));
        EXPECT_EQ(got, c.expect != nullptr ? std::u16string(c.expect) : text) << Show(got);
        // The cleanup of the output: 「 and 」 are line breaks by then.
        char16_t converted[kWorkingCopyCapacity];
        int32_t length = 0;
        ConvertBreaks(got.c_str(), int32_t(got.size()), converted, kWorkingCopyCapacity, &length,
                      true);
        std::u16string once(converted, size_t(length));
        std::u16string twice = once + u'\0';
        int32_t m = RepairRepeatsAsCut(&twice[0], length, true, true, true);
        EXPECT_EQ(twice.substr(0, size_t(m)), once) << "a second cleanup repaired more";
    }
    // With RepairRepeats the speech stays inside its line.
    std::u16string block = std::u16string(u"太郎「ああいあいうあいうえ」") + u'\0';
    int32_t n = RepairRepeats(&block[0], int32_t(block.size() - 1), true, true);
    EXPECT_EQ(block.substr(0, size_t(n)), u"太郎「ああいあいうあいうえ」");
}

// The repairs that are off do not run.
TEST(Repeats, RepairsThatAreOffDoNotRun)
{
    // Each line holds damage that just one repair can undo, so the four pairs of switches give
    // four different texts. The input has 8 + 2 + 18 = 28 units; the results have 28, 24, 16 and
    // 12, in the order of the rows.
    const std::u16string text = u"おおははよようう\r\n今日は晴れ。今日は晴れ。今日は晴れ。";
    struct Case {
        bool characters;
        bool phrases;
        // The whole text after the repairs, also in the row where both are off and it equals the
        // input.
        const char16_t *expect;
    } const cases[] = {
        {false, false, u"おおははよようう\r\n今日は晴れ。今日は晴れ。今日は晴れ。"},
        {true, false, u"おはよう\r\n今日は晴れ。今日は晴れ。今日は晴れ。"},
        {false, true, u"おおははよようう\r\n今日は晴れ。"},
        {true, true, u"おはよう\r\n今日は晴れ。"},
    };
    for (const Case &c : cases) {
        // The repair writes in place, so each row needs its own copy. Without it the third row
        // would get a first line that the second had already repaired.
        std::u16string block = text + u'\0';
        int32_t n = RepairRepeats(&block[0], int32_t(text.size()), c.characters, c.phrases);
        // Only the first n units count. The block keeps its 29 units whatever the repair removes,
        // and what lies behind the new NUL is left over.
        EXPECT_EQ(block.substr(0, size_t(n)), std::u16string(c.expect))
            << "characters " << c.characters << ", phrases " << c.phrases;
    }
}

// The in-place contract at the edges: empty and NUL-only texts, the
// longest text, and texts past it left alone.
TEST(Repeats, Bounds)
{
    // With a length of 0 the pointer may be null, so a repair has to return before it reads the
    // text or writes a NUL.
    EXPECT_EQ(RepairRepeatedCharacters(nullptr, 0), 0);
    EXPECT_EQ(RepairRepeatedPhrases(nullptr, 0), 0);
    // The array has room for the NUL and nothing else, which makes index 0 the one place a repair
    // could touch for an empty text.
    char16_t empty[1] = {0};
    EXPECT_EQ(RepairRepeatedCharacters(empty, 0), 0);
    EXPECT_EQ(RepairRepeatedPhrases(empty, 0), 0);
    EXPECT_EQ(RepairRepeats(empty, 0, true, true), 0);

    // Lines of doubled characters up to the last unit, line breaks after.
    std::u16string longest;
    std::u16string expect;
    // Each round adds 10 units to longest, eight of doubled characters and the CR LF, and 6 to
    // expect. The + 10 in the condition stops the loop before a line would go past
    // kRepeatsMaxUnits.
    while (longest.size() + 10 <= size_t(kRepeatsMaxUnits)) {
        longest += u"ああいいううええ\r\n";
        expect += u"あいうえ\r\n";
    }
    // Fewer than 10 units are left to fill here. A line feed goes to both strings, so longest ends
    // at exactly kRepeatsMaxUnits units while the padding itself is expected back unchanged.
    while (longest.size() < size_t(kRepeatsMaxUnits)) {
        longest += u'\n';
        expect += u'\n';
    }
    // Exactly kRepeatsMaxUnits units must still be repaired, which catches a bound that is
    // compared with < where <= is meant.
    EXPECT_EQ(Repaired(RepairRepeatedCharacters, longest), expect)
        << "the longest text is repaired";

    // One unit over the bound. The doubled lines in front are the same that were just repaired, so
    // it is the length that makes the repair leave this text alone.
    std::u16string too_long = longest + u"お";
    EXPECT_EQ(Repaired(RepairRepeatedCharacters, too_long), too_long)
        << "past the bound: untouched";
    EXPECT_EQ(Repaired(RepairRepeatedPhrases, too_long), too_long) << "past the bound: untouched";
}

} // namespace
