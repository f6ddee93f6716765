// Turns settled text into what the user finds on the clipboard.
#include "pipeline/cleanup.h"

#include "pipeline/limits.h"
#include "platform/platform.h"
#include "striplist/striplist.h"

bool IsBreakCharacter(char16_t unit)
{
    return unit == 0x0003 || unit == 0x300C || unit == 0x300D || unit == 0x808C || unit == 0x808D;
}

int32_t ConvertBreaks(const char16_t *text, int32_t count, char16_t *out, int32_t capacity,
                      int32_t *out_length)
{
    int32_t start = -1;
    int32_t w = 0;
    int32_t limit = capacity - 1; // room for the NUL
    for (int32_t i = 0; i < count; i++) {
        char16_t unit = text[i];
        if (IsBreakCharacter(unit)) {
            if (w + 2 > limit)
                break;
            out[w++] = u'\r';
            out[w++] = u'\n';
        } else {
            if (w + 1 > limit)
                break;
            if (start < 0 && unit != u'\r' && unit != u'\n')
                start = w;
            out[w++] = unit;
        }
    }
    out[w] = 0;
    *out_length = w;
    return start;
}

void Cleanup(char16_t *text)
{
    StripPass(text);

    int32_t count = 0;
    while (count < kAccumulatorCapacity - 1 && text[count] != 0)
        count++;

    char16_t copy[kWorkingCopyCapacity];
    int32_t length = 0;
    int32_t start = ConvertBreaks(text, count, copy, kWorkingCopyCapacity, &length);
    if (start < 0)
        return;
    PlatformClipboardPut(copy + start, length - start);
}
