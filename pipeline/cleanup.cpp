// Turns settled text into what the user finds on the clipboard.
#include "pipeline/cleanup.h"

#include "config/config.h"
#include "platform/platform.h"
#include "repeats/repeats.h"
#include "repeats/resent.h"
#include "rules/rules.h"
#include "text/limits.h"

// The last text of repeated-texts holds any output the working copy gives.
static_assert(kResentCapacity >= kWorkingCopyCapacity - 1, "the last text holds every output");

int32_t ConvertBreaks(const char16_t *text, int32_t count, char16_t *out, int32_t capacity,
                      int32_t *out_length, bool ideograph_breaks)
{
    int32_t start = -1;
    int32_t w = 0;
    int32_t limit = capacity - 1; // room for the NUL
    for (int32_t i = 0; i < count; i++) {
        char16_t unit = text[i];
        bool ideograph = IsIdeographBreak(unit);
        if (IsBreakCharacter(unit) && (ideograph_breaks || !ideograph)) {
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

// The repairs of repeated characters and phrases that are on, in that
// order, on the settled text as it stands, the chunk's CR LF included: they
// read it line by line and leave line breaks alone, and then read it again
// as ConvertBreaks below will cut it, so that a cleanup of the output finds
// nothing more to repair.
static void RepairSettledText(char16_t *text, uint32_t switches)
{
    int32_t count = 0;
    while (count < kAccumulatorCapacity - 1 && text[count] != 0)
        count++;
    RepairRepeatsAsCut(text, count, (switches & kSwitchRepeatedCharacters) != 0,
                       (switches & kSwitchRepeatedPhrases) != 0,
                       (switches & kSwitchNoIdeographBreaks) == 0);
}

// The sequence number the last text is kept with while the clipboard is
// left alone (no-clipboard with a server that takes texts): one that never
// moves, as if no other program wrote the clipboard. Not 0, which stands
// for a number that could not be read.
enum : uint32_t { kNoClipboardSequence = 1 };

// Puts output on the clipboard and hands it to the WebSocket clients, or
// only its new part, or nothing, when the last text written is still there
// (repeated-texts). The clients get the same part as the clipboard, sent
// before the write so that they are not held up by a busy clipboard; a
// failed write does not take it back. A failed write leaves the last text
// as it was: it is not on the clipboard, and a resend of the page then
// brings the lost part again.
static void Deliver(const char16_t *output, int32_t n, uint32_t switches)
{
    bool serve = (switches & kSwitchWebSocket) != 0 && PlatformServeTakesTexts();
    bool clipboard = !serve || (switches & kSwitchNoClipboard) == 0;
    bool resent = (switches & kSwitchRepeatedTexts) != 0;
    int32_t from = 0;
    int32_t part = n;
    if (resent)
        part = ResentSelect(output, n,
                            clipboard ? PlatformClipboardSequence() : kNoClipboardSequence, &from);
    if (part <= 0)
        return;
    if (serve)
        PlatformServeSend(output + from, part);
    bool written = !clipboard ||
                   PlatformClipboardPut(output + from, part, (switches & kSwitchNoHistory) != 0);
    if (written && resent)
        ResentWritten(output, n, clipboard ? PlatformClipboardSequence() : kNoClipboardSequence);
}

// The rules on the text after the CR LF the worker puts before every piece
// it takes, so that ^ is the start of what the game sent, the game's own
// line breaks in front included. False when a drop rule matched.
static bool ApplyRules(char16_t *text)
{
    int32_t front = text[0] == u'\r' && text[1] == u'\n' ? 2 : 0;
    return RulesApply(text + front, kAccumulatorCapacity - front);
}

void Cleanup(char16_t *text)
{
    // The list is held from the check that it is loaded through the strip
    // pass and the rules: a clear or load waits for this text, which sees
    // one set of switches, entries and rules.
    uint32_t switches = StripListHold();
    if ((switches & (kSwitchRepeatedCharacters | kSwitchRepeatedPhrases)) != 0)
        RepairSettledText(text, switches);
    StripPassHeld(text);
    bool keep = ApplyRules(text);
    StripListRelease();
    if (!keep)
        return; // dropped: neither written nor the last text written

    int32_t count = 0;
    while (count < kAccumulatorCapacity - 1 && text[count] != 0)
        count++;

    char16_t copy[kWorkingCopyCapacity];
    int32_t length = 0;
    int32_t start = ConvertBreaks(text, count, copy, kWorkingCopyCapacity, &length,
                                  (switches & kSwitchNoIdeographBreaks) == 0);
    if (start < 0)
        return;
    Deliver(copy + start, length - start, switches);
}
