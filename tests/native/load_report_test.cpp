// The text of a load report, as the settings dialog and nubrik-check show it.
#include <gtest/gtest.h>

#include "settings/load_report.h"
#include "test_util.h"

namespace {

// Builds a report by hand, so that the wording is tested without reading a list. Text longer than
// the array is cut.
StripListReport Report(int32_t strings, int32_t switches, int32_t rules, int32_t errors,
                       const std::u16string &first_error)
{
    // Zeroing first ends a shorter message with a NUL, since the loop below copies none.
    StripListReport r = {};
    r.strings = strings;
    r.switches = switches;
    r.rules = rules;
    r.errors = errors;
    for (size_t i = 0; i < first_error.size() && i < size_t(kReportMessageCapacity); i++)
        r.first_error[i] = first_error[i];
    return r;
}

TEST(LoadReport, CountsAndTheFirstError)
{
    // This message takes up the whole array, so the formatter has to stop at
    // kReportMessageCapacity; looking for a NUL would run past first_error.
    const std::u16string full(kReportMessageCapacity, u'e'); // no room for a NUL
    const struct {
        const char *what;
        StripListReport report;
        bool loaded;
        std::u16string text;
    } cases[] = {
        {"not loaded", Report(0, 0, 0, 0, u""), false, u"nubrik.cfg is not loaded"},
        {"an empty list", Report(0, 0, 0, 0, u""), true,
         u"Read: 0 strings, 0 switches, 0 rules, 0 errors"},
        {"one of each",
         Report(1, 1, 1, 1, u"line 3: missing closing parenthesis at character 4 of the pattern"),
         true,
         u"Read: 1 string, 1 switch, 1 rule, 1 error\r\nline 3: missing closing parenthesis at character 4 of the pattern"},
        {"many", Report(12, 3, 256, 40, u"line 700: x"), true,
         u"Read: 12 strings, 3 switches, 256 rules, 40 errors\r\nline 700: x"},
        {"a message that fills its array", Report(0, 0, 0, 1, full), true,
         u"Read: 0 strings, 0 switches, 0 rules, 1 error\r\n" + full},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char16_t out[1024];
        // The returned length leaves out the NUL, which is why out[n] must be 0.
        int32_t n = LoadReportText(&c.report, c.loaded, out, 1024);
        EXPECT_EQ(Show(std::u16string(out, size_t(n))), Show(c.text));
        EXPECT_EQ(out[n], 0);
    }
}

// The capacity includes the NUL: 7 leaves room for the six units of "Read: ", and 1 for the NUL
// alone.
TEST(LoadReport, CutAtTheCapacity)
{
    StripListReport report = Report(12, 3, 256, 40, u"line 700: x");
    for (int32_t capacity : {1, 2, 7, 20}) {
        SCOPED_TRACE(capacity);
        char16_t out[32];
        // Filling the buffer with a mark shows a write just past the capacity. The largest
        // capacity, 20, stays below the 32 units here, so out[capacity] is a valid element.
        for (char16_t &u : out)
            u = u'#';
        int32_t n = LoadReportText(&report, true, out, capacity);
        EXPECT_EQ(n, capacity - 1);
        EXPECT_EQ(out[n], 0);
        EXPECT_EQ(out[capacity], u'#') << "written past the capacity";
        // The expected prefix has 28 units, enough for the longest cut of 19, "Read: 12 strings,
        // 3". A larger capacity in the loop may need a longer prefix.
        EXPECT_EQ(Show(std::u16string(out, size_t(n))),
                  Show(std::u16string(u"Read: 12 strings, 3 switches").substr(0, size_t(n))));
    }
}

} // namespace
