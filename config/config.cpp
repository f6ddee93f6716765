// nubrik.cfg: the reading of the file into the record, its clear, its
// load and the hold of one text.
//
// Clears and loads run on host threads (ZunTransDestroy, the dialog's Load
// button) and on the worker (its reload of a cleared list, and the lazy
// load inside a hold). Everything that reads or changes the record takes
// the one lock (PlatformStripLockEnter): every clear and load for its whole
// run, and one text's cleanup from StripListHold to StripListRelease, so
// no clear or load falls inside a text and no two change the record at
// once. The intake lock is never involved, so ZunTranslate is never held
// up by any of this.
#include "config/config.h"

#include <atomic>

#include "config/file_units.h"
#include "platform/platform.h"
#include "rules/rules.h"
#include "text/units.h"
#include "text/words.h"

const char16_t kStripListHeader[kStripListHeaderUnits + 1] =
    u"\uFEFF; NUBRIK CONFIGURATION FILE (\u69CB\u6210\u30D5\u30A1\u30A4\u30EB) - do not delete this header\r\n"
    u"; This file must be saved with UNICODE encoding\r\n"
    u"; Place one string to be stripped per line\r\n";

// The record of what the file says: the entries, the switches and the
// port, and the report. It changes only under the lock; the atomics are
// also read without it.
struct CfgRecord {
    StripEntries strings;                 // the entries, in the order of the file
    std::atomic<int32_t> loaded;          // 1 once built from the file since the last clear
    std::atomic<uint32_t> switches;       // kSwitch... bits of the last load, 0 after a clear
    std::atomic<uint32_t> websocket_port; // of the last load's websocket line, 0 when off
    StripListReport report;               // of the last load
};
static CfgRecord g_cfg;
static std::atomic<StripListErrorSink> g_error_sink{nullptr};
static bool g_serve_follows; // loads configure the server; under the lock

// Releases every entry. Called with the strip-list lock held.
static void ClearLocked()
{
    StripEntriesFree(&g_cfg.strings);
    RulesClear();
    g_cfg.report = StripListReport{};
    g_cfg.switches.store(0);
    g_cfg.websocket_port.store(0);
    g_cfg.loaded.store(0);
}

void StripListClear()
{
    PlatformStripLockEnter();
    ClearLocked();
    PlatformStripLockLeave();
}

// The file's units with room to look two ahead.
struct SegmentReader {
    FileUnits file;
    char16_t ahead[2]; // units decoded but not yet taken
    int32_t ahead_count;
};

// Whether n (1 or 2) units stand in ahead; false when the file ends first.
static bool LookAhead(SegmentReader *r, int32_t n)
{
    while (r->ahead_count < n) {
        if (!FileUnitsNext(&r->file, &r->ahead[r->ahead_count]))
            return false;
        r->ahead_count++;
    }
    return true;
}

// Reads one segment: up to and including the next LF, at most 799 units,
// or 798 when the 799th would be the first half of a surrogate pair, which
// then begins the next segment whole. Returns its length, 0 at the end of
// the file.
static int32_t ReadSegment(SegmentReader *r, char16_t *segment)
{
    int32_t n = 0;
    while (n < kSegmentCapacity - 1 && LookAhead(r, 1)) {
        if (n == kSegmentCapacity - 2 && IsHighSurrogate(r->ahead[0]) && LookAhead(r, 2) &&
            IsLowSurrogate(r->ahead[1]))
            break;
        char16_t unit = r->ahead[0];
        r->ahead[0] = r->ahead[1];
        r->ahead_count--;
        segment[n++] = unit;
        if (unit == u'\n')
            break;
    }
    segment[n] = 0;
    return n;
}

// The port of "websocket PORT" in [from, to): PORT after spaces, 1024 to
// 65535 in decimal digits (no sign, at most five of them); 0 for anything
// else.
static uint32_t WebSocketPortOf(const char16_t *units, int32_t from, int32_t to)
{
    if (to - from < 10 || !SameWord(units, from, from + 9, "websocket") ||
        !IsBlankUnit(units[from + 9]))
        return 0;
    int32_t i = from + 9;
    while (i < to && IsBlankUnit(units[i]))
        i++;
    if (to - i > 5)
        return 0;
    uint32_t port = 0;
    for (; i < to; i++) {
        if (units[i] < u'0' || units[i] > u'9')
            return 0;
        port = port * 10 + uint32_t(units[i] - u'0');
    }
    return port >= 1024 && port <= 65535 ? port : 0;
}

// The switch a comment segment ";nubrik: WORD" names, or 0. Spaces around
// the word and the case of its letters do not matter; any other comment,
// an unknown word included, names none. For websocket, *port receives its
// port; it is left alone for every other segment.
static uint32_t SwitchOf(const char16_t *segment, int32_t n, uint32_t *port)
{
    if (!SameWord(segment, 0, n < 8 ? n : 8, ";nubrik:"))
        return 0;
    int32_t from = 8;
    int32_t to = n;
    while (to > from && (segment[to - 1] == u'\n' || segment[to - 1] == u'\r' ||
                         segment[to - 1] == 0 || IsBlankUnit(segment[to - 1])))
        to--;
    while (from < to && IsBlankUnit(segment[from]))
        from++;
    for (int32_t i = from; i < to; i++)
        if (segment[i] == 0)
            return 0;
    if (SameWord(segment, from, to, "repeated-characters"))
        return kSwitchRepeatedCharacters;
    if (SameWord(segment, from, to, "repeated-phrases"))
        return kSwitchRepeatedPhrases;
    if (SameWord(segment, from, to, "repeated-texts"))
        return kSwitchRepeatedTexts;
    if (SameWord(segment, from, to, "no-ideograph-breaks"))
        return kSwitchNoIdeographBreaks;
    if (SameWord(segment, from, to, "no-clipboard"))
        return kSwitchNoClipboard;
    uint32_t chosen = SameWord(segment, from, to, "websocket") ? uint32_t(kWebSocketDefaultPort)
                                                               : WebSocketPortOf(segment, from, to);
    if (chosen != 0) {
        *port = chosen;
        return kSwitchWebSocket;
    }
    return 0;
}

// The units of a segment that become an entry; 0 when it gives none. The
// line end, CR LF or LF alone, is not part of the entry.
static int32_t EntryLength(const char16_t *segment, int32_t n)
{
    if (segment[0] == u';' || segment[0] == 0xFEFF)
        return 0;
    int32_t length = 0;
    while (length < n && segment[length] != 0)
        length++;
    if (length >= 1 && segment[length - 1] == u'\n') {
        length--;
        if (length >= 1 && segment[length - 1] == u'\r')
            length--;
    }
    return length;
}

// Appends the number, in decimal, at out[*w], within capacity (NUL not counted).
static void AppendNumber(char16_t *out, int32_t *w, int32_t capacity, int32_t number)
{
    char16_t digits[12];
    int32_t d = 0;
    do {
        digits[d++] = char16_t(u'0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (d > 0 && *w < capacity)
        out[(*w)++] = digits[--d];
}

// Compiles a rule line; an error goes to the report and the sink as
// "line N: MESSAGE". Called with the strip-list lock held.
// Whether a segment is a rule line whose pattern begins: ";nubrik:",
// blanks, remove, replace or drop, blanks, and a slash (rules/rules.h).
static bool IsRuleLine(const char16_t *segment, int32_t n)
{
    if (!SameWord(segment, 0, n < 8 ? n : 8, ";nubrik:"))
        return false;
    int32_t at = 8;
    while (at < n && IsBlankUnit(segment[at]))
        at++;
    int32_t word_end = at;
    while (word_end < n && !IsBlankUnit(segment[word_end]) && segment[word_end] != u'/')
        word_end++;
    if (!SameWord(segment, at, word_end, "remove") && !SameWord(segment, at, word_end, "replace") &&
        !SameWord(segment, at, word_end, "drop"))
        return false;
    while (word_end < n && IsBlankUnit(segment[word_end]))
        word_end++;
    return word_end < n && segment[word_end] == u'/';
}

// Copies a reason into out (capacity units, NUL included), cut to fit.
static void SayReason(char16_t *out, int32_t capacity, const char *reason)
{
    int32_t w = 0;
    for (; reason[w] != 0 && w < capacity - 1; w++)
        out[w] = char16_t(reason[w]);
    out[w] = 0;
}

static void ReadRuleLine(const char16_t *segment, int32_t n, int32_t line)
{
    static char16_t reason[kReportMessageCapacity];
    if (n == kSegmentCapacity - 1 && segment[n - 1] != u'\n' && IsRuleLine(segment, n))
        SayReason(reason, kReportMessageCapacity, "the rule line is longer than 799 units");
    else if (RulesAddLine(segment, n, reason, kReportMessageCapacity) != kRuleLineError)
        return;
    static char16_t message[kReportMessageCapacity];
    const char *prefix = "line ";
    int32_t w = 0;
    int32_t limit = kReportMessageCapacity - 1;
    for (; *prefix != 0; prefix++)
        message[w++] = char16_t(*prefix);
    AppendNumber(message, &w, limit, line);
    message[w++] = u':';
    message[w++] = u' ';
    for (int32_t i = 0; reason[i] != 0 && w < limit; i++)
        message[w++] = reason[i];
    message[w] = 0;
    if (g_cfg.report.errors++ == 0)
        for (int32_t i = 0; i <= w; i++)
            g_cfg.report.first_error[i] = message[i];
    StripListErrorSink sink = g_error_sink.load();
    if (sink != nullptr)
        sink(message);
    else
        PlatformDebugText(message);
}

// Loads with the lock held, so that the clear and the reading form one step.
static void LoadLocked(StripListReader reader, StripListRewinder rewind, void *context)
{
    ClearLocked();
    static SegmentReader r; // only ever used under the lock
    static char16_t segment[kSegmentCapacity];
    r.ahead_count = 0;
    int32_t line = 1; // of the file, for the messages
    if (reader != nullptr && FileUnitsStart(&r.file, reader, rewind, context)) {
        for (;;) {
            int32_t n = ReadSegment(&r, segment);
            if (n == 0)
                break;
            int32_t number = line;
            if (segment[n - 1] == u'\n')
                line++;
            uint32_t port = g_cfg.websocket_port.load();
            uint32_t bit = SwitchOf(segment, n, &port);
            g_cfg.websocket_port.store(port);
            g_cfg.switches.fetch_or(bit);
            if (bit != 0)
                g_cfg.report.switches++;
            ReadRuleLine(segment, n, number);
            int32_t length = EntryLength(segment, n);
            if (length > 0) {
                if (!StripEntriesAppend(&g_cfg.strings, segment, length))
                    break;
                g_cfg.report.strings++;
            }
        }
    }
    g_cfg.report.rules = RulesCount();
    g_cfg.loaded.store(1);
}

void StripListLoadFrom(StripListReader reader, StripListRewinder rewind, void *context)
{
    PlatformStripLockEnter();
    LoadLocked(reader, rewind, context);
    PlatformStripLockLeave();
}

// Loads "nubrik.cfg" with the lock held.
static void LoadFileLocked()
{
    void *file = PlatformCfgOpen();
    LoadLocked(file != nullptr ? PlatformCfgRead : nullptr, PlatformCfgRewind, file);
    if (file != nullptr)
        PlatformCfgClose(file);
    if (g_serve_follows)
        PlatformServeConfigure(uint16_t(g_cfg.websocket_port.load()));
}

void StripListLoad()
{
    PlatformStripLockEnter();
    LoadFileLocked();
    PlatformStripLockLeave();
}

uint32_t StripListHold()
{
    PlatformStripLockEnter();
    if (g_cfg.loaded.load() == 0)
        LoadFileLocked();
    return g_cfg.switches.load();
}

void StripListRelease() { PlatformStripLockLeave(); }

void StripListReportGet(StripListReport *out)
{
    PlatformStripLockEnter();
    *out = g_cfg.report;
    PlatformStripLockLeave();
}

void StripListSetErrorSink(StripListErrorSink sink) { g_error_sink.store(sink); }

void StripListServeFollow(bool on)
{
    PlatformStripLockEnter();
    g_serve_follows = on;
    PlatformStripLockLeave();
}

uint32_t StripListWebSocketPort() { return g_cfg.websocket_port.load(); }

bool StripListLoaded() { return g_cfg.loaded.load() != 0; }

uint32_t StripListSwitches() { return g_cfg.switches.load(); }

void StripPassHeld(char16_t *text) { StripEntriesRemove(&g_cfg.strings, text); }

#ifdef NUBRIK_TEST_ACCESSORS
const StripEntry *StripListHeadForTest() { return g_cfg.strings.head; }
#endif
