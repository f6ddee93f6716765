// What the last load of the strip list read, as the settings dialog and
// nubrik-check show it.
#ifndef NUBRIK_LOAD_REPORT_H
#define NUBRIK_LOAD_REPORT_H

#include <cstdint>

#include "config/config.h"

// The counts of a report, "2 strings, 1 switch, 3 rules, 1 error", and
// ", 1 warning" when there were warnings, into out
// (capacity units, NUL included; cut at the capacity). Returns the units
// written before the NUL.
int32_t LoadReportCounts(const StripListReport *report, char16_t *out, int32_t capacity);

// The dialog's text: "Read: " and the counts, and on a second line the
// first error when there was one, else the first warning; "No nubrik.cfg
// in FOLDER" when the file was missing; "nubrik.cfg is not loaded" while
// the list is not. Same bounds and result as LoadReportCounts.
int32_t LoadReportText(const StripListReport *report, bool loaded, char16_t *out, int32_t capacity);

#endif
