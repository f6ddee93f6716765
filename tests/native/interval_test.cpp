// The settings dialog's wait-interval field: parse and clamp.
#include <gtest/gtest.h>

#include "config/interval.h"
#include "test_util.h"

namespace {

// An empty field gives 1000, while text with no leading number, such as "abc", counts as 0 and is
// raised to 50. Everything else is clamped to 50..30000, so 49 becomes 50 and 30001 becomes 30000.
TEST(Interval, FieldToStoredValue)
{
    struct Case {
        const char *what;
        std::u16string field;
        int32_t expect;
    };
    const Case cases[] = {
        {"empty field", u"", 1000},
        {"0", u"0", 50},
        {"49", u"49", 50},
        {"50", u"50", 50},
        {"2500", u"2500", 2500},
        {"30000", u"30000", 30000},
        {"30001", u"30001", 30000},
        {"two blanks and 250", u"  250", 250},
        {"+300", u"+300", 300},
        {"250ms", u"250ms", 250},
        {"-300", u"-300", 50},
        {"+ 300: no blank after the sign", u"+ 300", 50},
        {"letters", u"abc", 50},
        {"tab and ideographic space before", u"\t\u3000700", 700},
        {"40-digit number saturates", std::u16string(40, u'9'), 30000},
        {"40-digit negative number saturates", u"-" + std::u16string(40, u'9'), 50},
        {"2147483648 overflows by one", u"2147483648", 30000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IntervalFromField(c.field.c_str(), int32_t(c.field.size())), c.expect);
    }
}

// Without the clamp, a number too large for int32_t stops at the nearer limit instead of wrapping
// round, which could turn a huge entry into a negative one.
TEST(Interval, ParseSaturatesAtThe32BitRange)
{
    EXPECT_EQ(IntervalParse(u"2147483647"), 2147483647);
    EXPECT_EQ(IntervalParse(u"2147483648"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the minimum has no
    // direct literal.
    EXPECT_EQ(IntervalParse(u"-2147483648"), -2147483647 - 1);
    EXPECT_EQ(IntervalParse(u"-99999999999"), -2147483647 - 1);
    // Digits before the first other character count; a sign alone gives 0.
    EXPECT_EQ(IntervalParse(u"-12x"), -12);
    EXPECT_EQ(IntervalParse(u"-"), 0);
}

} // namespace
