// Resent texts: the last text put on the clipboard, compared with the next.
#include "repeats/resent.h"

// Module state, the worker's alone while it runs.
static char16_t g_last[kResentCapacity]; // the last text written, not terminated
static int32_t g_last_length;            // its units; 0 when there is none
static uint32_t g_last_sequence;         // the sequence number its write left

static bool IsLineBreak(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

void ResentReset()
{
    g_last_length = 0;
    g_last_sequence = 0;
}

int32_t ResentSelect(const char16_t *output, int32_t n, uint32_t sequence_now, int32_t *from)
{
    *from = 0;
    int32_t last = g_last_length;
    // A number of 0 is unknown, never the one the last write left.
    if (last == 0 || sequence_now == 0 || sequence_now != g_last_sequence || n < last)
        return n;
    for (int32_t i = 0; i < last; i++)
        if (output[i] != g_last[i])
            return n;
    if (n == last)
        return 0; // the clipboard holds it already

    int32_t kept = last; // the last text less its line breaks at the end
    while (kept > 0 && IsLineBreak(g_last[kept - 1]))
        kept--;
    if (kept < kResentMinimumCut || (kept == last && !IsLineBreak(output[last])))
        return n; // too short to tell, or the new text goes on inside its line
    int32_t at = last;
    while (at < n && IsLineBreak(output[at]))
        at++;
    *from = at;
    return n - at;
}

void ResentWritten(const char16_t *output, int32_t n, uint32_t sequence)
{
    if (n > kResentCapacity) {
        g_last_length = 0; // never with the cleanup's output; nothing to compare with
        return;
    }
    for (int32_t i = 0; i < n; i++)
        g_last[i] = output[i];
    g_last_length = n;
    g_last_sequence = sequence;
}
