// The Text Wait: the milliseconds the worker sleeps between cycles, its
// range, and its value as the settings dialog reads it from its edit field.
#ifndef NUBRIK_INTERVAL_H
#define NUBRIK_INTERVAL_H

#include <atomic>
#include <cstdint>

enum { kIntervalMin = 50, kIntervalMax = 30000, kIntervalDefault = 1000 };

// The Text Wait the worker sleeps: 1000 from the library's load and at
// every first Init, or what the settings dialog stored (50 to 30000).
extern std::atomic<int32_t> g_wait_interval;

// Skips leading white space, takes one optional sign and the digits after
// it; the first other unit ends the number. No digits give 0. A value past
// the 32-bit range saturates at INT32_MAX or INT32_MIN.
int32_t IntervalParse(const char16_t *text);

// What OK stores for the field's text of length units: 1000 for an empty
// field, otherwise the parsed value clamped to 50..30000.
int32_t IntervalFromField(const char16_t *text, int32_t length);

#endif
