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

// Every test loads into one process-wide strip list, so the fixture has to leave that list empty
// and allocation working, or one test's entries or forced failures would reach the next.
class StripList : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Comes first, so that the clear and whatever runs after it meet no forced allocation
        // failure, even when a test ended while one was still set.
        NativeFailAllocationAfter(-1);
        StripListClear();
    }
};

std::u16string Line(size_t n, char16_t unit) { return std::u16string(n, unit); }

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

// Loads bytes with reads of several sizes, so that reads end at every kind
// of place (inside a byte order mark, a unit, a UTF-8 sequence, around the
// 4096-byte block), and checks the entries each time.
void ExpectEntries(const std::string &bytes, const Entries &expect)
{
    // The odd sizes end inside a UTF-16 unit, and the sizes 1 and 2 end inside the three-byte
    // UTF-8 mark; 4095 and 4096 fall just before and exactly on the block's end. The result must
    // not depend on any of this.
    for (size_t read_size :
         {size_t(1), size_t(2), size_t(3), size_t(7), size_t(4095), size_t(4096)}) {
        SCOPED_TRACE("reads of " + std::to_string(read_size) + " bytes");
        LoadStripListFromBytes(bytes, read_size);
        EXPECT_TRUE(StripListLoaded());
        Entries got = StripListEntries();
        EXPECT_EQ(got.size(), expect.size());
        // Bounded by both lists, so a wrong count still shows which of the shared entries differ
        // and never indexes past the shorter list.
        for (size_t i = 0; i < got.size() && i < expect.size(); i++)
            EXPECT_EQ(got[i], expect[i])
                << "entry " << i << " is " << Show(got[i]) << ", expected " << Show(expect[i]);
    }
}

// Pins down how a file is cut into entries. A segment holds at most 799 units, its line end
// included when that fits. Each segment is then judged like a line of its own: a leading ; drops
// it, and so does having nothing before its line end or NUL.
TEST_F(StripList, FileRules)
{
    const std::u16string header(kStripListHeader, kStripListHeaderUnits);
    struct Case {
        const char *what;
        std::string bytes;
        Entries expect;
    };
    // The explicit length carries the text past its NUL, where a plain literal would end. An entry
    // stops at the NUL, so "ab" stays and "cd" is lost; with the NUL in front nothing is left of
    // that line, and the next one is still read.
    const std::u16string nul_mid(u"ab\0cd\r\n", 7);
    const std::u16string nul_first(u"\0ab\r\nz\r\n", 8);
    // Traced at the limit: 797 units and CR LF make 799, which fits, so both line-end units are
    // removed. With 800 units the first segment takes 799, and the second is the last k with its
    // CR LF, which gives "k". A first line that begins with U+FEFF gives no entry, which is why
    // "abc" is written twice in the BOM case.
    const Case cases[] = {
        {"header only", LittleEndian(header), {}},
        {"BOM before a real string", LittleEndian(u"\uFEFFabc\r\nabc\r\n"), {u"abc"}},
        {"the same string without a BOM", LittleEndian(u"abc\r\n"), {u"abc"}},
        {"comment and a blank before ;", LittleEndian(u";x\r\n ;x\r\n"), {u" ;x"}},
        {"a lone blank, trailing blanks kept", LittleEndian(u" \r\nabc  \r\n"), {u" ", u"abc  "}},
        {"CR LF alone", LittleEndian(u"\r\n\r\nq\r\n"), {u"q"}},
        {"LF-only lines and a lone LF", LittleEndian(u"a\nb\n\n"), {u"a", u"b"}},
        {"CR LF and LF mixed", LittleEndian(u"a\r\nb\nc\r\n"), {u"a", u"b", u"c"}},
        {"797 units", LittleEndian(Line(797, u'k') + u"\r\n"), {Line(797, u'k')}},
        // The CR fills the segment and stays; the LF alone gives nothing.
        {"798 units", LittleEndian(Line(798, u'k') + u"\r\n"), {Line(798, u'k') + u"\r"}},
        {"799 units", LittleEndian(Line(799, u'k') + u"\r\n"), {Line(799, u'k')}},
        {"800 units", LittleEndian(Line(800, u'k') + u"\r\n"), {Line(799, u'k'), u"k"}},
        {"798 units and LF", LittleEndian(Line(798, u'k') + u"\n"), {Line(798, u'k')}},
        {"799 units and LF", LittleEndian(Line(799, u'k') + u"\n"), {Line(799, u'k')}},
        {"800 units and LF", LittleEndian(Line(800, u'k') + u"\n"), {Line(799, u'k'), u"k"}},
        {"a 799-unit segment starting with ;",
         LittleEndian(Line(799, u'k') + u";x\r\n"),
         {Line(799, u'k')}},
        // A surrogate pair that the 799-unit end would split begins the next
        // segment whole; a lone first half is cut as any unit.
        {"a surrogate pair as units 799 and 800",
         LittleEndian(Line(798, u'k') + u"\U0001F600\r\n"),
         {Line(798, u'k'), u"\U0001F600"}},
        {"a surrogate pair as units 798 and 799",
         LittleEndian(Line(797, u'k') + u"\U0001F600\r\n"),
         {Line(797, u'k') + u"\U0001F600"}},
        {"a lone first half as unit 799",
         LittleEndian(Line(798, u'k') + Units({0xD83D}) + u"x\r\n"),
         {Line(798, u'k') + Units({0xD83D}), u"x"}},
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
        ExpectEntries(c.bytes, c.expect);
    }
}

// The same lines saved in each encoding, with CR LF or LF alone, give the
// same entries and the same switch.
TEST_F(StripList, EncodingsAndLineEnds)
{
    // Ten lines covering each rule that an encoding might disturb: a comment, a switch, characters
    // outside ASCII, a surrogate pair, an empty line, a blank, a lone CR and a pair across the
    // 799-unit end.
    const std::u16string lines[] = {
        u"; my list",
        u";nubrik: repeated-texts",
        u"<b>",
        u"\u3010Narrator\u3011",
        u"\U0001F600 x",
        u"",
        u" ",
        u"a\rb",
        Line(798, u'k') + u"\U0001F600",
        u"last",
    };
    // Eight entries from ten lines: the two ; lines and the empty line give none, and the line of
    // 798 units and a pair gives two, because the pair moves whole into the next segment.
    const Entries expect = {
        u"<b>",  u"\u3010Narrator\u3011", u"\U0001F600 x", u" ",
        u"a\rb", Line(798, u'k'),         u"\U0001F600",   u"last",
    };
    struct Form {
        const char *what;
        bool mark;
        std::string (*encode)(const std::u16string &);
    };
    // UTF-16 BE appears only with its mark, since without one it is read as UTF-16 LE;
    // EncodingDetection covers that.
    const Form forms[] = {
        {"UTF-16 LE with its mark", true, LittleEndian},
        {"UTF-16 LE", false, LittleEndian},
        {"UTF-16 BE with its mark", true, BigEndian},
        {"UTF-8 with its mark", true, Utf8},
        {"UTF-8", false, Utf8},
    };
    for (const Form &f : forms) {
        for (const char16_t *line_end : {u"\r\n", u"\n"}) {
            SCOPED_TRACE(std::string(f.what) + (line_end[0] == u'\r' ? ", CR LF" : ", LF"));
            // The mark is added as a unit before encoding, so each encoder writes it in its own
            // byte form. In the forms without a mark the first line is the plain comment, so the
            // entries are the same either way.
            std::u16string file = f.mark ? u"\uFEFF" : u"";
            for (const std::u16string &line : lines)
                file += line + line_end;
            file.resize(file.size() - (line_end[0] == u'\r' ? 2 : 1)); // the last one has none
            ExpectEntries(f.encode(file), expect);
            // Sees the switches left by the last load in ExpectEntries, the one with reads of 4096
            // bytes.
            EXPECT_EQ(StripListSwitches(), uint32_t(kSwitchRepeatedTexts));
        }
    }
}

// Which encoding a file is read in: a mark decides; then a zero byte
// anywhere means UTF-16 LE, so that no UTF-16 LE file with a line end is
// read as UTF-8, however late its first zero byte comes; then valid UTF-8
// (or the UTF-8 mark) means UTF-8; the rest is UTF-16 LE as before.
TEST_F(StripList, EncodingDetection)
{
    struct Case {
        const char *what;
        std::string bytes;
        Entries expect;
    };
    const std::u16string an = u"\u4E41"; // as UTF-16 LE the bytes "AN"
    std::u16string an_line;
    // 2100 units are 4200 bytes, so the first zero byte, in the CR, comes after the 4096-byte
    // block; until then the bytes are valid UTF-8. The entries are 799 + 799 + 502 units.
    for (int i = 0; i < 2100; i++)
        an_line += an;
    // In the U+FFFE case the first bytes are FE FF, the UTF-16 BE mark. Read that way, CR and LF
    // become 0x0D00 and 0x0A00, which end no line, so the whole file is one line beginning with
    // U+FEFF and gives nothing. In the case of 5000 letters and a zero byte, the 5001 bytes make
    // 2500 units of 0x6161, cut into 3 * 799 + 103, and the odd last byte is dropped.
    const Case cases[] = {
        {"UTF-16 LE whose bytes are UTF-8 up to a line end after the first block",
         LittleEndian(an_line + u"\r\n"),
         {an_line.substr(0, 799), an_line.substr(0, 799), an_line.substr(0, 502)}},
        {"UTF-16 LE whose bytes are UTF-8 but for its line end",
         LittleEndian(an + an + u"\n"),
         {an + an}},
        {"UTF-16 LE beginning with the bytes of the UTF-8 mark",
         LittleEndian(u"\uBBEF\u00BFx\r\n"),
         {u"\uBBEF\u00BFx"}},
        {"UTF-16 LE beginning with U+FFFE reads as UTF-16 BE, U+FEFF first",
         LittleEndian(u"\uFFFEab\r\ncd\r\n"),
         {}},
        {"UTF-16 BE without its mark reads as UTF-16 LE",
         BigEndian(u"ab\r\n"),
         {Units({0x6100, 0x6200, 0x0D00, 0x0A00})}},
        {"one line, no mark, no line end, valid UTF-8: UTF-8", "AN", {u"AN"}},
        {"one line, no mark, no line end, not UTF-8: UTF-16 LE",
         LittleEndian(u"\u69CB\u6210"),
         {u"\u69CB\u6210"}},
        {"UTF-8 but for a sequence cut short by the end: UTF-16 LE",
         "ab\xE6\xA7",
         {Units({0x6261, 0xA7E6})}},
        {"the UTF-8 mark and a zero byte: UTF-16 LE",
         std::string("\xEF\xBB\xBF"
                     "a\0",
                     5),
         {Units({0xBBEF, 0x61BF})}},
        {"UTF-8 with a zero byte only at its end, after the first block",
         std::string(5000, 'a') + '\0',
         {Line(799, 0x6161), Line(799, 0x6161), Line(799, 0x6161), Line(103, 0x6161)}},
        {"UTF-8 of exactly one block",
         [] {
             std::string bytes;
             // 2048 lines of two bytes are exactly 4096, so the file's end and the block's end
             // coincide.
             for (int i = 0; i < 2048; i++)
                 bytes += "x\n";
             return bytes;
         }(),
         Entries(2048, u"x")},
        {"UTF-8, a three-byte character across the first block's end",
         std::string(4095, 'a') + "\xE2\x82\xAC\n",
         {Line(799, u'a'), Line(799, u'a'), Line(799, u'a'), Line(799, u'a'), Line(799, u'a'),
          Line(100, u'a') + u"\u20AC"}},
        {"UTF-8, a four-byte character across the first block's end",
         std::string(4094, 'a') + "\xF0\x9F\x98\x80",
         {Line(799, u'a'), Line(799, u'a'), Line(799, u'a'), Line(799, u'a'), Line(799, u'a'),
          Line(99, u'a') + u"\U0001F600"}},
        {"UTF-8, a four-byte character as units 799 and 800",
         "\xEF\xBB\xBF\n" + std::string(798, 'k') + "\xF0\x9F\x98\x80\n",
         {Line(798, u'k'), u"\U0001F600"}},
        {"one byte", "a", {u"a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectEntries(c.bytes, c.expect);
    }
}

// Bad UTF-8 gives one U+FFFD for each maximal subpart (the longest start of
// a valid sequence, or one byte), never reading past the file's end.
TEST_F(StripList, Utf8BadSequences)
{
    struct Case {
        const char *what;
        std::string bytes; // a line after the mark and a comment line
        std::u16string expect;
    };
    const char16_t bad = 0xFFFD;
    // In the first case F1 80 80 is the start of a four-byte form and gives one U+FFFD, E1 80
    // gives one and C2 gives one, before the b. E0 80 AF gives three, because 80 may not follow E0
    // and no longer start exists. The literals are split before b, c and d because a hex escape
    // would take those letters as further digits.
    const Case cases[] = {
        {"the Unicode Standard's example",
         "a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         Units({u'a', bad, bad, bad, u'b', bad, u'c', bad, bad, u'd'})},
        {"a lone continuation byte", "x\x80y", Units({u'x', bad, u'y'})},
        {"overlong two-byte forms", "\xC0\xAF\xC1\xBF", Units({bad, bad, bad, bad})},
        {"an overlong three-byte form", "\xE0\x80\xAF", Units({bad, bad, bad})},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", Units({bad, bad, bad, bad})},
        {"encoded surrogates", "\xED\xA0\x80\xED\xBF\xBF", Units({bad, bad, bad, bad, bad, bad})},
        {"past U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", Units({bad, bad, bad, bad, bad, bad})},
        {"FE and FF", "\xFE\xFF", Units({bad, bad})},
        {"a sequence cut short by the next character", "\xE2\x82x\xF0\x9F\x98",
         Units({bad, u'x', bad})},
        {"a sequence cut short by the line end", "\xF0\x9F\n", Units({bad})},
        {"a sequence cut short by the file's end", "x\xF0\x9F\x98", Units({u'x', bad})},
        {"a lead byte at the file's end", "x\xE2", Units({u'x', bad})},
        {"the edges of every form",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
         "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         Units({0x0080, 0x07FF, 0x0800, 0xD7FF, 0xE000, 0xFFFF, 0xD800, 0xDC00, 0xDBFF, 0xDFFF})},
        {"a mark inside a line stays a unit", "x\xEF\xBB\xBFy", Units({u'x', 0xFEFF, u'y'})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The mark is needed: without it, bytes that are not valid UTF-8 would be read as UTF-16
        // LE. The comment line takes up the first line, which gives no entry after a mark, so the
        // bytes under test begin a line of their own.
        ExpectEntries("\xEF\xBB\xBF;\n" + c.bytes, {c.expect});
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
    // The word must match as a whole, apart from case and the spaces around it, where a tab and
    // U+3000 count as spaces. The ;nubrik part must begin the line exactly, with no blank before
    // or after the semicolon.
    const Case cases[] = {
        {"none", u"abc\r\n", 0},
        {"each word",
         u";nubrik: repeated-characters\r\n;nubrik: repeated-phrases\r\n"
         u";nubrik: repeated-texts\r\n",
         chars | phrases | texts},
        {"spaces around, any case, no line end", u";NUBRIK:\t Repeated-Texts \u3000", texts},
        {"no space after the colon", u";nubrik:repeated-phrases\r\n", phrases},
        {"no-ideograph-breaks", u";Nubrik: no-ideograph-breaks\r\n",
         uint32_t(kSwitchNoIdeographBreaks)},
        {"a word cut short", u";nubrik: no-ideograph-break\r\n", 0},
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
        // The file in the header case begins with U+FEFF rather than ; and still gives no entry,
        // hence the second half of the condition above.
        EXPECT_EQ(StripListEntries().size(), entry ? 1u : 0u);
    }
    // Turns a switch on first, so that the zero after the clear is the clear's doing.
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

    StripListLoadFrom(nullptr, nullptr, nullptr); // a file that cannot be opened
    EXPECT_TRUE(StripListLoaded()) << "a missing file still counts as loaded";
    EXPECT_TRUE(StripListEntries().empty());

    // Memory runs out at the third entry: the first two stay, reading stops.
    NativeFailAllocationAfter(4);
    LoadStripListFromBytes(LittleEndian(u"a\r\nb\r\nc\r\nd\r\n"));
    // Turned off before the entries are read back, so that only the load itself meets the failure.
    NativeFailAllocationAfter(-1);
    // A load cut short by lack of memory counts as loaded, just as a missing file does.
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
    // Entries are applied in file order, each until it no longer occurs. For "xaabby", removing
    // the inner ab leaves "xaby", where the outer letters form a new ab, and then "xy". An earlier
    // entry is not tried again: with ab before X, "aXb" becomes "ab" and stays so, while X before
    // ab leaves nothing.
    const Case cases[] = {
        {"removal joins a new occurrence", u"ab\r\n", u"xaabby", u"xy"},
        {"overlapping occurrences", u"aa\r\n", u"aaa", u"a"},
        {"ab then X", u"ab\r\nX\r\n", u"aXb", u"ab"},
        {"X then ab", u"X\r\nab\r\n", u"aXb", u""},
        {"two equal entries", u"ab\r\nab\r\n", u"abab", u""},
        {"case is kept", u"abc\r\n", u"ABCabc", u"ABC"},
        {"a blank entry removes every blank", u" \r\n", u"a b  c", u"abc"},
        {"a lone LF line removes nothing", u"\n", u"\r\na\r\nb", u"\r\na\r\nb"},
        {"empty list", u"", u"same", u"same"},
        {"entry longer than the text", u"longer\r\n", u"long", u"long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadStripListFromBytes(LittleEndian(c.list));
        // The pass edits the text in place, so it works on a copy of the constant case.
        std::u16string text = c.text;
        // The pass relies on its caller holding the list, so the hold and the release enclose it.
        StripListHold();
        StripPassHeld(&text[0]);
        StripListRelease();
        // The pass shortens the text by moving its NUL forward, while the string object keeps its
        // old size. Reading up to the NUL gives the real result: "xaabby" still has size 6 but
        // reads "xy".
        std::u16string got(text.c_str());
        EXPECT_EQ(got, c.expect) << "got " << Show(got) << ", expected " << Show(c.expect);
    }
}

// The real file "nubrik.cfg" in the current directory.
class StripListFile : public StripList {
protected:
    static void Write(const std::string &bytes) { ASSERT_TRUE(WriteStripListFile(bytes)); }
    // Gives each test an empty current directory, so "nubrik.cfg" is missing until the test writes
    // it.
    TempCurrentDirectory directory_;
};

TEST_F(StripListFile, LoadsFromTheCurrentDirectory)
{
    StripListLoad();
    EXPECT_TRUE(StripListLoaded()) << "missing file";
    EXPECT_TRUE(StripListEntries().empty());

    // The loaded entry also prepares the next step: the empty list after the directory is met
    // shows that a load without a readable file discards the old entries.
    Write(LittleEndian(std::u16string(kStripListHeader, kStripListHeaderUnits) + u"<b>\r\n"));
    StripListLoad();
    EXPECT_EQ(StripListEntries(), (Entries{u"<b>"}));

    // The file has to go first, as mkdir fails on a name that is taken.
    ASSERT_EQ(std::remove("nubrik.cfg"), 0);
    ASSERT_EQ(mkdir("nubrik.cfg", 0700), 0);
    StripListLoad();
    EXPECT_TRUE(StripListLoaded()) << "a directory of that name";
    EXPECT_TRUE(StripListEntries().empty());
}

TEST_F(StripListFile, RandomBytesAndALargeFile)
{
    std::string bytes;
    // A fixed start value gives the same 65536 bytes in every run, so a failure can be repeated.
    uint32_t state = 12345;
    for (int i = 0; i < 1 << 16; i++) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte, because the low bits of such a generator repeat after short periods.
        bytes.push_back(char(state >> 24));
    }
    Write(bytes);
    StripListLoad();
    // Random bytes have no known entries to compare with, so only the bounds are checked: no entry
    // is empty and none is longer than a segment.
    for (const std::u16string &e : StripListEntries()) {
        EXPECT_GE(e.size(), 1u);
        EXPECT_LE(e.size(), 799u);
    }

    // 20 MB in one line: as UTF-8, 20 million units in 25032 entries of at
    // most 799; with a zero byte at its very end, read again from its start
    // as UTF-16 LE, 10 million units in 12516.
    struct Case {
        const char *what;
        std::string bytes;
        size_t units; // before the line end
        char16_t unit;
    };
    // The second file is 19999998 letters, two to a unit of 0x4141, which makes 9999999 units; its
    // last two bytes are LF in UTF-16 LE and hold the only zero byte.
    const Case cases[] = {
        {"UTF-8", std::string(20000000, 'A'), 20000000, u'A'},
        {"UTF-16 LE", std::string(19999998, 'A') + std::string("\n\0", 2), 9999999, 0x4141},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.bytes);
        StripListLoad();
        Entries got = StripListEntries();
        // Division rounded up: 20000000 units fill 25031 segments and leave 231, so 25032 entries;
        // 9999999 fill 12515 and leave 514, so 12516.
        EXPECT_EQ(got.size(), (c.units + 798u) / 799u);
        // The last entry is the remainder, 231 or 514 units. This works because neither count is a
        // multiple of 799; for a multiple the last entry would be a full 799 units.
        if (!got.empty())
            EXPECT_EQ(got.back(), Line(c.units % 799u, c.unit));
    }
}

} // namespace
