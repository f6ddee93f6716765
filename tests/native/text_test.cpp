// The text room's UTF-8 and numbers: the decoder's bad sequences (one
// U+FFFD for each maximal subpart), the encoder's lone surrogates, the
// bounds both keep, and the digits of decimal and hexadecimal numbers.
#include <gtest/gtest.h>

#include <string>

#include "text/numbers.h"
#include "text/utf8.h"

namespace {

// The buffer holds 64 units, so capacity must not be larger. The string is built from the returned
// count, which keeps U+0000 and needs no terminator.
std::u16string Decode(const std::string &bytes, int32_t capacity = 64, int32_t *first_bad = nullptr)
{
    char16_t units[64];
    int32_t n = Utf8DecodeUnits(reinterpret_cast<const unsigned char *>(bytes.data()),
                                int32_t(bytes.size()), units, capacity, first_bad);
    return std::u16string(units, size_t(n));
}

std::string Encode(const std::u16string &units, int32_t capacity = 64)
{
    // The same limit as in Decode, here in bytes: capacity must stay within 64.
    unsigned char bytes[64];
    int32_t n = Utf8EncodeUnits(units.data(), int32_t(units.size()), bytes, capacity);
    return std::string(reinterpret_cast<const char *>(bytes), size_t(n));
}

std::string Hex(const std::u16string &units)
{
    std::string out;
    for (char16_t u : units) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04X ", unsigned(u));
        out += digits;
    }
    return out;
}

// A maximal subpart is the longest start of a sequence that could still have become valid. In F1
// 80 80 E1 80 C2 62 the first three bytes, the next two and C2 alone give one U+FFFD each, then
// comes b. ED A0 80 gives three, because A0 may not follow ED and neither A0 nor 80 can begin a
// sequence.
TEST(TextUtf8, DecodesEachMaximalSubpartAsOneReplacement)
{
    const struct {
        const char *what;
        // Made from a literal without a length, so a zero byte in a row would end the input there.
        std::string bytes;
        std::u16string units;
        // Where the first bad sequence begins, or -1 when there is none: 2 for "ab" followed by a
        // cut sequence.
        int32_t first_bad;
    } cases[] = {
        {"nothing", "", u"", -1},
        {"two, three and four bytes; a byte order mark is a character",
         "\xC2\xA2\xE2\x82\xAC\xEF\xBB\xBF", u"\u00A2\u20AC\uFEFF", -1},
        {"beyond U+FFFF: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600", -1},
        {"the last code point, and the last before the surrogates", "\xF4\x8F\xBF\xBF\xED\x9F\xBF",
         u"\U0010FFFF\uD7FF", -1},
        {"a continuation byte alone, and two", "a\x80\xBF\x80", u"a\uFFFD\uFFFD\uFFFD", 1},
        {"C0 and C1 begin nothing: each byte its own", "\xC0\x80\xC1\xBF",
         u"\uFFFD\uFFFD\uFFFD\uFFFD", 0},
        {"F5 to FF begin nothing", "\xF5\x80\xFF", u"\uFFFD\uFFFD\uFFFD", 0},
        {"an overlong three-byte form: E0 then bytes below A0", "\xE0\x80\x80",
         u"\uFFFD\uFFFD\uFFFD", 0},
        {"an overlong four-byte form: F0 then bytes below 90", "\xF0\x8F\xBF\xBF",
         u"\uFFFD\uFFFD\uFFFD\uFFFD", 0},
        {"an encoded surrogate: ED then bytes above 9F", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", 0},
        {"past U+10FFFF: F4 then bytes above 8F", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD",
         0},
        {"a sequence cut short by the end is one replacement", "ab\xF0\x9F\x98", u"ab\uFFFD", 2},
        {"a sequence cut short by a byte that begins the next",
         "\xE2\x82"
         "a\xE1\x80\xE2\x82\xAC",
         u"\uFFFD"
         "a\uFFFD\u20AC",
         0},
        {"the Unicode Standard's example of maximal subparts",
         "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", 1},
        {"an LF ends a sequence cut short and stays", "\xE3\x81\n", u"\uFFFD\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // 99 is no row's expected value, so a decoder that leaves the variable alone fails, also
        // on good input.
        int32_t first_bad = 99;
        EXPECT_EQ(Hex(Decode(c.bytes, 64, &first_bad)), Hex(c.units));
        EXPECT_EQ(first_bad, c.first_bad);
    }
}

TEST(TextUtf8, DecodingStopsAtCapacityWithoutCuttingAPair)
{
    // After a there is room for one unit, but the pair needs two, so decoding stops before it. The
    // b has a literal of its own because a hex escape takes all hex digits that follow: \x80b
    // would be one escape.
    EXPECT_EQ(Hex(Decode("a\xF0\x9F\x98\x80"
                         "b",
                         2)),
              Hex(u"a"));
    // Three units hold a and the whole pair exactly; the b is dropped.
    EXPECT_EQ(Hex(Decode("a\xF0\x9F\x98\x80"
                         "b",
                         3)),
              Hex(u"a\U0001F600"));
    EXPECT_EQ(Hex(Decode("\xFF\xFF", 1)), Hex(u"\uFFFD"));
    EXPECT_EQ(Decode("abc", 0), u"");
}

TEST(TextUtf8, EncodesPairsWholeAndLoneSurrogatesAsReplacement)
{
    const struct {
        const char *what;
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {"the last unit of each length", u"\u007F\u07FF\uFFFF", "\x7F\xDF\xBF\xEF\xBF\xBF"},
        {"the first of each length", u"\u0080\u0800", "\xC2\x80\xE0\xA0\x80"},
        {"a pair, the first and last beyond U+FFFF", u"\U00010000\U0010FFFF",
         "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"a lone high and a lone low surrogate",
         std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"a pair in the wrong order is two lone surrogates",
         std::u16string() + char16_t(0xDE00) + char16_t(0xD83D), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a high surrogate at the end", std::u16string(u"a") + char16_t(0xD83D), "a\xEF\xBF\xBD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Encode(c.units), c.bytes);
    }
    // Never a sequence cut in two.
    EXPECT_EQ(Encode(u"a\u20AC", 3), "a");
    // U+1F600 takes four bytes: with room for three nothing is written, with room for four the
    // sequence is whole.
    EXPECT_EQ(Encode(u"\U0001F600", 3), "");
    EXPECT_EQ(Encode(u"\U0001F600", 4), "\xF0\x9F\x98\x80");
}

TEST(TextUtf8, EveryCodePointRoundTrips)
{
    // Every code point up to U+FFFF is tried, and every 97th from U+10000 on. As 97 is smaller
    // than 1024 and shares no factor with it, the samples still meet every high and every low
    // surrogate. The last one is U+10FFFA; U+10FFFF has its own rows in the tables above.
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp += cp < 0x10000 ? 1 : 97) {
        // Surrogates are no characters of their own: Encode turns a lone one into U+FFFD, which
        // could not come back as the same unit.
        if (cp >= 0xD800 && cp < 0xE000)
            continue;
        std::u16string units;
        if (cp < 0x10000) {
            units += char16_t(cp);
        } else {
            // For U+1F600 the difference is 0xF600: its upper ten bits, 0x3D, give D83D and its
            // lower ten, 0x200, give DE00.
            units += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            units += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        // Starts at 0 so that the decoder has to set -1 itself.
        int32_t first_bad = 0;
        std::u16string back = Decode(Encode(units), 64, &first_bad);
        if (back != units || first_bad != -1) {
            ADD_FAILURE() << "U+" << std::hex << cp << " comes back as " << Hex(back);
            // One failure is enough; going on could report thousands of them.
            return;
        }
    }
}

TEST(TextNumbers, DecimalAndHexDigits)
{
    const struct {
        uint32_t value;
        uint32_t base;
        // Used by the hexadecimal rows only. It pads but never cuts: 5 with a minimum of 2 is 05,
        // while 1F600 with a minimum of 4 keeps its five digits.
        int32_t min_digits;
        std::u16string digits;
    } cases[] = {
        {0, 10, 1, u"0"},
        {7, 10, 1, u"7"},
        {10, 10, 1, u"10"},
        {1599, 10, 1, u"1599"},
        {4294967295u, 10, 1, u"4294967295"},
        {0xFF, 16, 2, u"FF"},
        {0x5, 16, 2, u"05"},
        {0x300C, 16, 4, u"300C"},
        {0x1F600, 16, 4, u"1F600"},
        {0, 16, 1, u"0"},
    };
    for (const auto &c : cases) {
        char16_t out[16];
        int32_t n = c.base == 10 ? FormatDecimal(c.value, out, 16)
                                 : FormatHex(c.value, c.min_digits, out, 16);
        // The length comes from n alone, so the test does not ask for a terminator.
        EXPECT_EQ(std::u16string(out, size_t(n)), c.digits) << c.value;
    }
    // Digits that do not fit are not written at all.
    char16_t out[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(FormatDecimal(12345, out, 4), 0);
    EXPECT_EQ(out[0], u'x');
    // Four digits fill the four units exactly, so no room is kept for a terminator.
    EXPECT_EQ(FormatDecimal(1234, out, 4), 4);

    const char16_t digits[] = u"09afAF";
    const int32_t values[] = {0, 9, 10, 15, 10, 15};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(HexDigitValue(digits[i]), values[i]);
    // The characters just outside each range: / and : around 0 to 9, @ and G around A to F, the
    // backquote and g around a to f. U+FF10 is the fullwidth zero, a digit to Unicode but not a
    // hexadecimal digit here.
    for (char16_t u : std::u16string(u"/:@G`gx \uFF10"))
        EXPECT_EQ(HexDigitValue(u), -1);
}

} // namespace
