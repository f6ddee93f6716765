// The strip-list file rules, the strip pass, and the real file in the
// current directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/native.h"
#include "test_util.h"

namespace {

using Entries = std::vector<std::u16string>;

class StripList : public ::testing::Test {
protected:
    void TearDown() override
    {
        NativeFailAllocationAfter(-1);
        StripListClear();
    }
};

std::u16string Line(size_t n, char16_t unit) { return std::u16string(n, unit); }

TEST_F(StripList, FileRules)
{
    const std::u16string header(kStripListHeader, kStripListHeaderUnits);
    struct Case {
        const char *what;
        std::string bytes;
        Entries expect;
    };
    const std::u16string nul_mid(u"ab\0cd\r\n", 7);
    const std::u16string nul_first(u"\0ab\r\nz\r\n", 8);
    const Case cases[] = {
        {"header only", LittleEndian(header), {}},
        {"BOM before a real string", LittleEndian(u"\uFEFFabc\r\nabc\r\n"), {u"abc"}},
        {"the same string without a BOM", LittleEndian(u"abc\r\n"), {u"abc"}},
        {"comment and a blank before ;", LittleEndian(u";x\r\n ;x\r\n"), {u" ;x"}},
        {"a lone blank, trailing blanks kept", LittleEndian(u" \r\nabc  \r\n"), {u" ", u"abc  "}},
        {"CR LF alone", LittleEndian(u"\r\n\r\nq\r\n"), {u"q"}},
        {"LF-only lines and a lone LF", LittleEndian(u"a\nb\n\n"), {u"a\n", u"b\n", u"\n"}},
        {"797 units", LittleEndian(Line(797, u'k') + u"\r\n"), {Line(797, u'k')}},
        {"798 units", LittleEndian(Line(798, u'k') + u"\r\n"), {Line(798, u'k') + u"\r", u"\n"}},
        {"799 units", LittleEndian(Line(799, u'k') + u"\r\n"), {Line(799, u'k')}},
        {"800 units", LittleEndian(Line(800, u'k') + u"\r\n"), {Line(799, u'k'), u"k"}},
        {"a 799-unit segment starting with ;",
         LittleEndian(Line(799, u'k') + u";x\r\n"),
         {Line(799, u'k')}},
        {"last line without a line end", LittleEndian(u"a\r\nlast"), {u"a", u"last"}},
        {"NUL mid-line", LittleEndian(nul_mid), {u"ab"}},
        {"NUL at the start", LittleEndian(nul_first), {u"z"}},
        {"odd byte count", LittleEndian(u"ab\r\ncd") + "\x41", {u"ab", u"cd"}},
        {"a CR alone stays", LittleEndian(u"a\rb\r\n"), {u"a\rb"}},
        {"no folding of any kind",
         LittleEndian(u"ABC\r\n\uFF21\r\n\u3000x\u3000\r\n"),
         {u"ABC", u"\uFF21", u"\u3000x\u3000"}},
        {"two equal lines", LittleEndian(u"dup\r\ndup\r\n"), {u"dup", u"dup"}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t read_size : {size_t(1), size_t(7), size_t(4096)}) {
            SCOPED_TRACE("reads of " + std::to_string(read_size) + " bytes");
            LoadStripListFromBytes(c.bytes, read_size);
            EXPECT_TRUE(StripListLoaded());
            Entries got = StripListEntries();
            EXPECT_EQ(got.size(), c.expect.size());
            for (size_t i = 0; i < got.size() && i < c.expect.size(); i++)
                EXPECT_EQ(got[i], c.expect[i]) << "entry " << i << " is " << Show(got[i])
                                               << ", expected " << Show(c.expect[i]);
        }
    }
}

TEST_F(StripList, SwitchLinesTurnRepairsOnAndStayComments)
{
    const uint32_t chars = kSwitchRepeatedCharacters, phrases = kSwitchRepeatedPhrases,
                   texts = kSwitchRepeatedTexts;
    struct Case {
        const char *what;
        std::u16string file;
        uint32_t expect;
    };
    const Case cases[] = {
        {"none", u"abc\r\n", 0},
        {"each word",
         u";nubrik: repeated-characters\r\n;nubrik: repeated-phrases\r\n"
         u";nubrik: repeated-texts\r\n",
         chars | phrases | texts},
        {"spaces around, any case, no line end", u";NUBRIK:\t Repeated-Texts \u3000", texts},
        {"no space after the colon", u";nubrik:repeated-phrases\r\n", phrases},
        {"an unknown word", u";nubrik: repeated-everything\r\n", 0},
        {"a word with more after it", u";nubrik: repeated-texts please\r\n", 0},
        {"a blank before the ;", u" ;nubrik: repeated-texts\r\n", 0},
        {"a blank before nubrik", u"; nubrik: repeated-texts\r\n", 0},
        {"after the header",
         std::u16string(kStripListHeader, kStripListHeaderUnits) +
             u";nubrik: repeated-characters\n",
         chars},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadStripListFromBytes(LittleEndian(c.file));
        EXPECT_EQ(StripListSwitches(), c.expect);
        // A switch line is a comment all the same: only the plain line and
        // the line that does not begin with ; give an entry.
        bool entry = c.file[0] != u';' && c.file[0] != 0xFEFF;
        EXPECT_EQ(StripListEntries().size(), entry ? 1u : 0u);
    }
    LoadStripListFromBytes(LittleEndian(u";nubrik: repeated-texts\r\n"));
    StripListClear();
    EXPECT_EQ(StripListSwitches(), 0u) << "a clear turns the switches off";
}

TEST_F(StripList, ClearAndFailedLoads)
{
    LoadStripListFromBytes(LittleEndian(u"a\r\nb\r\n"));
    StripListClear();
    EXPECT_FALSE(StripListLoaded());
    EXPECT_TRUE(StripListEntries().empty());
    StripListClear(); // on an empty list

    StripListLoadFrom(nullptr, nullptr); // a file that cannot be opened
    EXPECT_TRUE(StripListLoaded()) << "a missing file still counts as loaded";
    EXPECT_TRUE(StripListEntries().empty());

    // Memory runs out at the third entry: the first two stay, reading stops.
    NativeFailAllocationAfter(4);
    LoadStripListFromBytes(LittleEndian(u"a\r\nb\r\nc\r\nd\r\n"));
    NativeFailAllocationAfter(-1);
    EXPECT_TRUE(StripListLoaded());
    EXPECT_EQ(StripListEntries(), (Entries{u"a", u"b"}));
}

TEST_F(StripList, StripPass)
{
    struct Case {
        const char *what;
        std::u16string list; // file content
        std::u16string text;
        std::u16string expect;
    };
    const Case cases[] = {
        {"removal joins a new occurrence", u"ab\r\n", u"xaabby", u"xy"},
        {"overlapping occurrences", u"aa\r\n", u"aaa", u"a"},
        {"ab then X", u"ab\r\nX\r\n", u"aXb", u"ab"},
        {"X then ab", u"X\r\nab\r\n", u"aXb", u""},
        {"two equal entries", u"ab\r\nab\r\n", u"abab", u""},
        {"case is kept", u"abc\r\n", u"ABCabc", u"ABC"},
        {"a blank entry removes every blank", u" \r\n", u"a b  c", u"abc"},
        {"an LF entry removes every LF", u"\n", u"\r\na\r\nb", u"\ra\rb"},
        {"empty list", u"", u"same", u"same"},
        {"entry longer than the text", u"longer\r\n", u"long", u"long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadStripListFromBytes(LittleEndian(c.list));
        std::u16string text = c.text;
        StripPass(&text[0]);
        std::u16string got(text.c_str());
        EXPECT_EQ(got, c.expect) << "got " << Show(got) << ", expected " << Show(c.expect);
    }
}

// The real file "nubrik.cfg" in the current directory.
class StripListFile : public StripList {
protected:
    static void Write(const std::string &bytes) { ASSERT_TRUE(WriteStripListFile(bytes)); }
    TempCurrentDirectory directory_;
};

TEST_F(StripListFile, LoadsFromTheCurrentDirectory)
{
    StripListLoad();
    EXPECT_TRUE(StripListLoaded()) << "missing file";
    EXPECT_TRUE(StripListEntries().empty());

    Write(LittleEndian(std::u16string(kStripListHeader, kStripListHeaderUnits) + u"<b>\r\n"));
    StripListLoad();
    EXPECT_EQ(StripListEntries(), (Entries{u"<b>"}));

    ASSERT_EQ(std::remove("nubrik.cfg"), 0);
    ASSERT_EQ(mkdir("nubrik.cfg", 0700), 0);
    StripListLoad();
    EXPECT_TRUE(StripListLoaded()) << "a directory of that name";
    EXPECT_TRUE(StripListEntries().empty());
}

TEST_F(StripListFile, RandomBytesAndALargeFile)
{
    std::string bytes;
    uint32_t state = 12345;
    for (int i = 0; i < 1 << 16; i++) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(char(state >> 24));
    }
    Write(bytes);
    StripListLoad();
    for (const std::u16string &e : StripListEntries()) {
        EXPECT_GE(e.size(), 1u);
        EXPECT_LE(e.size(), 799u);
    }

    // 20 MB in one line of 10 million units: 12516 entries of at most 799.
    Write(std::string(20000000, 'A'));
    StripListLoad();
    Entries got = StripListEntries();
    EXPECT_EQ(got.size(), (10000000u + 798u) / 799u);
    EXPECT_EQ(got.back().size(), 10000000u % 799u);
}

} // namespace
