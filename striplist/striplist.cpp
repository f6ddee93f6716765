// Strip list: file reading, clear, load and the strip pass.
//
// Clears and loads run on host threads (ZunTransDestroy, the dialog's Load
// button) and on the worker; the strip pass runs on the worker. Every clear
// and load holds the strip-list lock for its whole run, so no two of them
// change the list at once. The strip pass only tries the lock: while a clear
// or load holds it, the pass leaves the text as it is, and while the pass
// holds it, no entry it walks can be released. The intake lock is never
// involved, so ZunTranslate is never held up by any of this.
#include "striplist/striplist.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "rules/rules.h"
#include "striplist/file_units.h"
#include "text/units.h"
#include "text/words.h"

const char16_t kStripListHeader[kStripListHeaderUnits + 1] =
    u"\uFEFF; NUBRIK CONFIGURATION FILE (\u69CB\u6210\u30D5\u30A1\u30A4\u30EB) - do not delete this header\r\n"
    u"; This file must be saved with UNICODE encoding\r\n"
    u"; Place one string to be stripped per line\r\n";

// Module state. head/tail change only under the strip-list lock.
static StripEntry *g_head;                  // first entry, null when empty
static StripEntry *g_tail;                  // last entry, null when empty
static std::atomic<int32_t> g_loaded{0};    // 1 once built from the file since the last clear
static std::atomic<int32_t> g_busy{0};      // 1 while a clear or load changes the list
static std::atomic<uint32_t> g_switches{0}; // kSwitch... bits of the last load, 0 after a clear
static StripListReport g_report;            // of the last load; changes only under the lock
static std::atomic<StripListErrorSink> g_error_sink{nullptr};
static std::atomic<uint32_t> g_websocket_port{0}; // port of the last load's websocket, 0 when off
static bool g_serve_follows;                      // loads configure the server; under the lock

// Releases every entry. Called with the strip-list lock held.
static void ClearLocked()
{
    g_busy.store(1);
    StripEntry *entry = g_head;
    while (entry != nullptr) {
        StripEntry *next = entry->next;
        PlatformFree(entry->string);
        PlatformFree(entry);
        entry = next;
    }
    g_head = nullptr;
    g_tail = nullptr;
    RulesClear();
    g_report = StripListReport{};
    g_switches.store(0);
    g_websocket_port.store(0);
    g_loaded.store(0);
    g_busy.store(0);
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

// Appends a complete entry behind the tail. Returns false when memory ran
// out, with nothing linked in. Called with the strip-list lock held.
static bool AppendEntryLocked(const char16_t *units, int32_t n)
{
    StripEntry *entry = static_cast<StripEntry *>(PlatformAlloc(sizeof(StripEntry)));
    char16_t *string = static_cast<char16_t *>(PlatformAlloc((size_t(n) + 1) * sizeof(char16_t)));
    if (entry == nullptr || string == nullptr) {
        PlatformFree(entry);
        PlatformFree(string);
        return false;
    }
    for (int32_t i = 0; i < n; i++)
        string[i] = units[i];
    string[n] = 0;
    entry->string = string;
    entry->unit_count = uint32_t(n);
    entry->next = nullptr;
    if (g_tail == nullptr)
        g_head = entry;
    else
        g_tail->next = entry;
    g_tail = entry;
    return true;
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
static void ReadRuleLine(const char16_t *segment, int32_t n, int32_t line)
{
    static char16_t reason[kReportMessageCapacity];
    if (RulesAddLine(segment, n, reason, kReportMessageCapacity) != kRuleLineError)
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
    if (g_report.errors++ == 0)
        for (int32_t i = 0; i <= w; i++)
            g_report.first_error[i] = message[i];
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
    g_busy.store(1);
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
            uint32_t port = g_websocket_port.load();
            uint32_t bit = SwitchOf(segment, n, &port);
            g_websocket_port.store(port);
            g_switches.fetch_or(bit);
            if (bit != 0)
                g_report.switches++;
            ReadRuleLine(segment, n, number);
            int32_t length = EntryLength(segment, n);
            if (length > 0) {
                if (!AppendEntryLocked(segment, length))
                    break;
                g_report.strings++;
            }
        }
    }
    g_report.rules = RulesCount();
    g_loaded.store(1);
    g_busy.store(0);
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
        PlatformServeConfigure(uint16_t(g_websocket_port.load()));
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
    if (g_loaded.load() == 0)
        LoadFileLocked();
    return g_switches.load();
}

void StripListRelease() { PlatformStripLockLeave(); }

void StripListReportGet(StripListReport *out)
{
    PlatformStripLockEnter();
    *out = g_report;
    PlatformStripLockLeave();
}

void StripListSetErrorSink(StripListErrorSink sink) { g_error_sink.store(sink); }

void StripListServeFollow(bool on)
{
    PlatformStripLockEnter();
    g_serve_follows = on;
    PlatformStripLockLeave();
}

uint32_t StripListWebSocketPort() { return g_websocket_port.load(); }

bool StripListLoaded() { return g_loaded.load() != 0; }

uint32_t StripListSwitches() { return g_switches.load(); }

// The leftmost place where pattern (m units) stands in text (n units), or -1.
static int32_t Find(const char16_t *text, int32_t n, const char16_t *pattern, int32_t m)
{
    for (int32_t i = 0; i + m <= n; i++) {
        int32_t k = 0;
        while (k < m && text[i + k] == pattern[k])
            k++;
        if (k == m)
            return i;
    }
    return -1;
}

// Which units and which pairs of neighbouring units a text may hold: a bit
// for every unit, and a hashed bit for every pair. An entry with a unit or a
// pair that has no bit cannot occur, and its search is skipped. A
// removal only takes units away and joins two neighbours into one new pair,
// whose bit is then set, so the bits always cover the text as it is.
enum { kPresenceWords = 65536 / 32 };

struct Presence {
    uint32_t units[kPresenceWords];
    uint32_t pairs[kPresenceWords];
};

static uint32_t PairKey(char16_t a, char16_t b)
{
    return ((uint32_t(a) << 16 | b) * 0x9E3779B1u) >> 16; // Fibonacci hashing of the pair
}
static void SetBit(uint32_t *bits, uint32_t key) { bits[key >> 5] |= 1u << (key & 31); }
static bool HasBit(const uint32_t *bits, uint32_t key)
{
    return (bits[key >> 5] >> (key & 31)) & 1u;
}

static void NotePair(Presence *presence, const char16_t *text, int32_t n, int32_t at)
{
    if (at > 0 && at < n)
        SetBit(presence->pairs, PairKey(text[at - 1], text[at]));
}

static bool MayOccur(const Presence *presence, const char16_t *pattern, int32_t m)
{
    if (!HasBit(presence->units, pattern[0]))
        return false;
    for (int32_t k = 1; k < m; k++)
        if (!HasBit(presence->units, pattern[k]) ||
            !HasBit(presence->pairs, PairKey(pattern[k - 1], pattern[k])))
            return false;
    return true;
}

void StripPass(char16_t *text)
{
    if (g_busy.load() != 0 || !PlatformStripLockTry())
        return;
    StripPassHeld(text);
    PlatformStripLockLeave();
}

void StripPassHeld(char16_t *text)
{
    static Presence presence; // only ever used under the lock
    memset(&presence, 0, sizeof presence);
    int32_t n = 0;
    for (; text[n] != 0; n++) {
        SetBit(presence.units, text[n]);
        NotePair(&presence, text, n + 1, n);
    }

    for (const StripEntry *entry = g_head; entry != nullptr; entry = entry->next) {
        int32_t m = int32_t(entry->unit_count);
        if (m > n || !MayOccur(&presence, entry->string, m))
            continue;
        int32_t at;
        while ((at = Find(text, n, entry->string, m)) >= 0) {
            for (int32_t i = at; i + m <= n; i++) // the NUL moves too
                text[i] = text[i + m];
            n -= m;
            NotePair(&presence, text, n, at);
        }
    }
}

#ifdef NUBRIK_TEST_ACCESSORS
const StripEntry *StripListHeadForTest() { return g_head; }
#endif
