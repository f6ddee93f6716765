// The cleanup: break conversion, the start mark and what reaches the
// clipboard.
#include <gtest/gtest.h>

#include "pipeline/cleanup.h"
#include "platform/native.h"
#include "test_util.h"

namespace {

struct CleanupCase {
    const char *what;
    std::u16string text;
    bool expect_copy;
    std::u16string expect;
};

class Cleanup : public ::testing::Test {
protected:
    void SetUp() override
    {
        StripListLoadFrom(nullptr, nullptr, nullptr);
        NativeClipboardReset();
    }
    void TearDown() override
    {
        StripListClear();
        NativeClipboardReset();
    }
    static void Check(const CleanupCase &c)
    {
        SCOPED_TRACE(c.what);
        NativeClipboardReset();
        // Cleanup takes a writable pointer, so it works on a copy and the const case stays intact.
        // The leading :: reaches the function, because inside this fixture the plain name means
        // the class.
        std::u16string text = c.text;
        ::Cleanup(&text[0]);
        if (!c.expect_copy) {
            EXPECT_EQ(NativeClipboardCount(), 0u) << "the clipboard is not touched";
            return;
        }
        ASSERT_EQ(NativeClipboardCount(), 1u);
        EXPECT_EQ(NativeClipboardAt(0), c.expect)
            << "clipboard holds " << Show(NativeClipboardAt(0)) << ", expected " << Show(c.expect);
    }
};

TEST_F(Cleanup, ConvertsBreaksAndDropsLeadingLineBreaks)
{
    const CleanupCase cases[] = {
        {"worked example", u"\r\n\u300CHello\u300D", true, u"Hello\r\n"},
        {"only line breaks and brackets", u"\r\n\u300C\u300D", false, u""},
        {"empty text", u"", false, u""},
        {"a leading space is text", u"\r\n x", true, u" x"},
        {"END OF TEXT", u"A\u0003B", true, u"A\r\nB"},
        {"line breaks after the start stay", u"\r\nA\r\rB", true, u"A\r\rB"},
        {"a bracket at the end", u"Hello\u300D", true, u"Hello\r\n"},
        {"U+808C and U+808D", u"a\u808Cb\u808Dc", true, u"a\r\nb\r\nc"},
        {"ideographic space counts as text", u"\r\n\u3000", true, u"\u3000"},
        {"tab counts as text", u"\u300C\tz", true, u"\tz"},
    };
    for (const CleanupCase &c : cases)
        Check(c);
}

TEST_F(Cleanup, WorstCaseConversionFitsTheWorkingCopy)
{
    // 1599 units, 1598 of them break characters: 3197 converted units.
    std::u16string text = u"x" + std::u16string(1598, u'\u300C');
    // The leading letter keeps the breaks behind it from being dropped, so every bracket shows up
    // as CR LF in the expected text.
    std::u16string expect = u"x";
    for (int i = 0; i < 1598; i++)
        expect += u"\r\n";
    Check({"one letter and 1598 brackets", text, true, expect});
    Check({"1599 brackets", std::u16string(1599, u'\u300D'), false, u""});
}

TEST_F(Cleanup, ConversionStopsAtASmallBound)
{
    char16_t out[6];
    int32_t length = -1;
    int32_t start = ConvertBreaks(u"ab\u300Ccd", 5, out, 6, &length, true);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 5) << "a, b, CR, LF, c: the NUL takes the last place";
    EXPECT_EQ(std::u16string(out), u"ab\r\nc");

    // Four letters leave two places, one of them for the NUL, so a two-unit CR LF cannot fit.
    start = ConvertBreaks(u"abcd\u300C", 5, out, 6, &length, true);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 4) << "a break character that does not fit whole is left out";
    EXPECT_EQ(std::u16string(out), u"abcd") << "no lone CR, and the NUL right behind the text";
}

TEST_F(Cleanup, StripsBeforeConverting)
{
    LoadStripListFromBytes(LittleEndian(u"<x>\r\n"));
    Check({"a piece of only a listed string", u"\r\n<x>", false, u""});
    // Stripping leaves CR LF, A, the bracket and B; the leading break is dropped and the bracket
    // becomes CR LF.
    Check({"listed strings go, the rest stays", u"\r\n<x>A<x>\u300DB", true, u"A\r\nB"});
}

} // namespace
