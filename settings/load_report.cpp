// The text of a load report: counts, and the first error.
#include "settings/load_report.h"

#include "text/numbers.h"

// Text being put together, cut at its capacity with room for the NUL.
struct Text {
    char16_t *out;
    int32_t capacity;
    // Units before the NUL; stays at most capacity - 1, so the NUL always has a place.
    int32_t length;
};

// Needs a capacity of at least 1, which both callers check first. Once the text is full, further
// calls add nothing and just write the NUL again.
static void Add(Text *t, const char16_t *units)
{
    for (int32_t i = 0; units[i] != 0 && t->length < t->capacity - 1; i++)
        t->out[t->length++] = units[i];
    t->out[t->length] = 0;
}

static void AddCount(Text *t, int32_t value, const char16_t *one, const char16_t *many)
{
    char16_t text[12];
    text[FormatDecimal(value < 0 ? 0u : uint32_t(value), text, 11)] = 0;
    Add(t, text);
    Add(t, value == 1 ? one : many);
}

int32_t LoadReportCounts(const StripListReport *report, char16_t *out, int32_t capacity)
{
    if (capacity <= 0)
        return 0;
    Text t = {out, capacity, 0};
    out[0] = 0;
    AddCount(&t, report->strings, u" string, ", u" strings, ");
    AddCount(&t, report->switches, u" switch, ", u" switches, ");
    AddCount(&t, report->rules, u" rule, ", u" rules, ");
    AddCount(&t, report->errors, u" error", u" errors");
    if (report->warnings > 0) {
        Add(&t, u", ");
        AddCount(&t, report->warnings, u" warning", u" warnings");
    }
    return t.length;
}

int32_t LoadReportText(const StripListReport *report, bool loaded, char16_t *out, int32_t capacity)
{
    if (capacity <= 0)
        return 0;
    Text t = {out, capacity, 0};
    out[0] = 0;
    if (!loaded) {
        Add(&t, u"nubrik.cfg is not loaded");
        return t.length;
    }
    if (report->missing) {
        // The folder is NUL-terminated within its array, or cut at its end.
        char16_t folder[kReportFolderCapacity + 1];
        int32_t k = 0;
        for (; k < kReportFolderCapacity && report->folder[k] != 0; k++)
            folder[k] = report->folder[k];
        folder[k] = 0;
        Add(&t, k > 0 ? u"No nubrik.cfg in " : u"No nubrik.cfg in the current folder");
        Add(&t, folder);
        return t.length;
    }
    Add(&t, u"Read: ");
    t.length += LoadReportCounts(report, out + t.length, capacity - t.length);
    // The first error, else the first warning; NUL-terminated within its
    // array, or cut at its end.
    const char16_t *shown = report->first_error[0] != 0 ? report->first_error
                                                        : report->first_warning;
    char16_t first[kReportMessageCapacity + 1];
    int32_t n = 0;
    for (; n < kReportMessageCapacity && shown[n] != 0; n++)
        first[n] = shown[n];
    first[n] = 0;
    if (n > 0) {
        Add(&t, u"\r\n");
        Add(&t, first);
    }
    return t.length;
}
