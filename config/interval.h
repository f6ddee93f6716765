// The wait interval as the settings dialog reads it from its edit field.
#ifndef NUBRIK_INTERVAL_H
#define NUBRIK_INTERVAL_H

#include <cstdint>

enum { kIntervalMin = 50, kIntervalMax = 30000, kIntervalDefault = 1000 };

// Skips leading white space, takes one optional sign and the digits after
// it; the first other unit ends the number. No digits give 0. A value past
// the 32-bit range saturates at INT32_MAX or INT32_MIN.
int32_t IntervalParse(const char16_t *text);

// What OK stores for the field's text of length units: 1000 for an empty
// field, otherwise the parsed value clamped to 50..30000.
int32_t IntervalFromField(const char16_t *text, int32_t length);

#endif
