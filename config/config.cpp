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
#include <cstring>

#include "config/file_units.h"
#include "config/interval.h"
#include "platform/platform.h"
#include "rules/rules.h"
#include "text/characters.h"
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
    int32_t wait;                         // the Text Wait of a wait line, 0 without one
    ServeOrigins origins;                 // of the websocket-origin lines, passed with the port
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
    g_cfg.wait = 0;
    g_cfg.origins.count = 0;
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

// The words of a ";nubrik: WORD" line. Spaces around the word and the case
// of its letters do not matter. A switch stands alone and turns a bit on;
// a valued word takes a value after blanks (its Read reads [from, to),
// empty when the word stands alone, into the record and says whether it
// took it). Another valued word is one more row of kValuedWords. A line
// that names none of them, or a value a word does not take, is a comment,
// as it always was, and the load warns about it.
struct SwitchWord {
    const char *word;
    uint32_t bit;
};
static const SwitchWord kSwitchWords[] = {
    {"repeated-characters", kSwitchRepeatedCharacters},
    {"repeated-phrases", kSwitchRepeatedPhrases},
    {"repeated-texts", kSwitchRepeatedTexts},
    {"no-ideograph-breaks", kSwitchNoIdeographBreaks},
    {"no-clipboard", kSwitchNoClipboard},
    {"no-history", kSwitchNoHistory},
};

// The decimal number in [from, to): digits only, at most digits of them;
// -1 for anything else, an empty range included.
static int32_t DecimalOf(const char16_t *units, int32_t from, int32_t to, int32_t digits)
{
    if (from == to || to - from > digits)
        return -1;
    int32_t value = 0;
    for (int32_t i = from; i < to; i++) {
        if (units[i] < u'0' || units[i] > u'9')
            return -1;
        value = value * 10 + int32_t(units[i] - u'0');
    }
    return value;
}

// "websocket": 6677 alone, or PORT 1024 to 65535; the last such line counts.
static bool ReadWebSocket(const char16_t *units, int32_t from, int32_t to)
{
    int32_t port = from == to ? int32_t(kWebSocketDefaultPort) : DecimalOf(units, from, to, 5);
    if (port < kWebSocketPortMin || port > kWebSocketPortMax)
        return false;
    g_cfg.websocket_port.store(uint32_t(port));
    g_cfg.switches.fetch_or(kSwitchWebSocket);
    return true;
}

// "wait MS": the Text Wait, kIntervalMin to kIntervalMax milliseconds.
static bool ReadWait(const char16_t *units, int32_t from, int32_t to)
{
    int32_t wait = DecimalOf(units, from, to, 9);
    if (wait < kIntervalMin || wait > kIntervalMax)
        return false;
    g_cfg.wait = wait;
    return true;
}

// "websocket-origin ORIGIN": an Origin a handshake may carry, "null" or
// SCHEME://HOST with an optional :PORT as a browser's Origin header writes
// it (printable ASCII, no path, no slash at the end), at most
// kServeOriginCapacity - 1 characters, kept in lower case as browsers send
// the scheme and host. The first kServeOriginsLimit lines count.
static bool ReadWebSocketOrigin(const char16_t *units, int32_t from, int32_t to)
{
    int32_t length = to - from;
    if (length == 0 || length >= kServeOriginCapacity || g_cfg.origins.count >= kServeOriginsLimit)
        return false;
    char *origin = g_cfg.origins.origin[g_cfg.origins.count];
    for (int32_t k = 0; k < length; k++) {
        char16_t unit = AsciiLower(units[from + k]);
        if (unit <= u' ' || unit >= 0x7F)
            return false;
        origin[k] = char(unit);
    }
    origin[length] = 0;
    if (strcmp(origin, "null") != 0) {
        const char *separator = strstr(origin, "://");
        if (separator == nullptr || separator == origin || separator[3] == 0 ||
            !(origin[0] >= 'a' && origin[0] <= 'z'))
            return false;
        for (const char *c = origin; c < separator; c++)
            if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '+' || *c == '-' ||
                  *c == '.'))
                return false; // not a scheme
        if (strpbrk(separator + 3, "/?#@") != nullptr)
            return false; // a path, a query, a fragment or a user: not an origin
    }
    g_cfg.origins.count++;
    return true;
}

struct ValuedWord {
    const char *word;
    bool (*read)(const char16_t *units, int32_t from, int32_t to);
    const char *takes; // for the warning: "websocket takes ..."
    int32_t low, high; // the range it names, for the warning; 0 and 0 for none
};
static const ValuedWord kValuedWords[] = {
    {"websocket", ReadWebSocket, "nothing or a port from ", kWebSocketPortMin, kWebSocketPortMax},
    {"wait", ReadWait, "milliseconds from ", kIntervalMin, kIntervalMax},
    {"websocket-origin", ReadWebSocketOrigin,
     "an origin such as https://example.org or null, at most 127 characters, on at most 16 lines",
     0, 0},
};
static_assert(kServeOriginCapacity == 128 && kServeOriginsLimit == 16,
              "the warning of websocket-origin names the limits");

// The rule words (rules/rules.h), known to the nearest-word hint.
static const char *const kRuleWords[] = {"remove", "replace", "drop"};

// A message being put together, cut at its capacity with room for the NUL.
struct Message {
    char16_t text[kReportMessageCapacity];
    int32_t length;
};

static void Say(Message *m, const char *ascii)
{
    for (; *ascii != 0 && m->length < kReportMessageCapacity - 1; ascii++)
        m->text[m->length++] = char16_t(*ascii);
    m->text[m->length] = 0;
}

static void SayUnits(Message *m, const char16_t *units, int32_t from, int32_t to)
{
    for (int32_t i = from; i < to && m->length < kReportMessageCapacity - 1; i++)
        m->text[m->length++] = units[i];
    m->text[m->length] = 0;
}

static void SayNumber(Message *m, int32_t number)
{
    char16_t digits[12];
    int32_t d = 0;
    uint32_t v = number < 0 ? 0u : uint32_t(number);
    do {
        digits[d++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (d > 0 && m->length < kReportMessageCapacity - 1)
        m->text[m->length++] = digits[--d];
    m->text[m->length] = 0;
}

// The edit distance of units [from, to) (lower-cased) to word, counted to
// at most 63 units of each.
static int32_t Distance(const char16_t *units, int32_t from, int32_t to, const char *word)
{
    enum { kMost = 64 };
    int32_t n = to - from < kMost - 1 ? to - from : kMost - 1;
    int32_t m = 0;
    while (word[m] != 0 && m < kMost - 1)
        m++;
    int32_t row[kMost];
    for (int32_t j = 0; j <= m; j++)
        row[j] = j;
    for (int32_t i = 1; i <= n; i++) {
        int32_t diagonal = row[0];
        row[0] = i;
        for (int32_t j = 1; j <= m; j++) {
            int32_t above = row[j];
            int32_t cost = AsciiLower(units[from + i - 1]) == char16_t(word[j - 1]) ? 0 : 1;
            int32_t best = diagonal + cost;
            if (above + 1 < best)
                best = above + 1;
            if (row[j - 1] + 1 < best)
                best = row[j - 1] + 1;
            row[j] = best;
            diagonal = above;
        }
    }
    return row[m];
}

// The known word nearest to units [from, to).
static const char *NearestWord(const char16_t *units, int32_t from, int32_t to)
{
    const char *nearest = kSwitchWords[0].word;
    int32_t best = Distance(units, from, to, nearest);
    for (const SwitchWord &w : kSwitchWords) {
        int32_t d = Distance(units, from, to, w.word);
        if (d < best) {
            best = d;
            nearest = w.word;
        }
    }
    for (const ValuedWord &w : kValuedWords) {
        int32_t d = Distance(units, from, to, w.word);
        if (d < best) {
            best = d;
            nearest = w.word;
        }
    }
    for (const char *w : kRuleWords) {
        int32_t d = Distance(units, from, to, w);
        if (d < best) {
            best = d;
            nearest = w;
        }
    }
    return nearest;
}

// Reads a segment ";nubrik: WORD [VALUE]": sets what it names and returns
// true when it is a switch line; otherwise false, with *warning filled in
// when the line means to be one and is not (empty otherwise). Rule lines,
// and lines with a slash after their word, are the rules' (RulesAddLine).
static bool ReadWordLine(const char16_t *segment, int32_t n, Message *warning)
{
    warning->length = 0;
    warning->text[0] = 0;
    if (!SameWord(segment, 0, n < 8 ? n : 8, ";nubrik:"))
        return false;
    int32_t from = 8;
    int32_t to = n;
    while (to > from && (segment[to - 1] == u'\n' || segment[to - 1] == u'\r' ||
                         segment[to - 1] == 0 || IsBlankUnit(segment[to - 1])))
        to--;
    while (from < to && IsBlankUnit(segment[from]))
        from++;
    for (int32_t i = from; i < to; i++)
        if (segment[i] == 0)
            return false;
    int32_t word_end = from;
    while (word_end < to && !IsBlankUnit(segment[word_end]) && segment[word_end] != u'/')
        word_end++;
    int32_t value = word_end;
    while (value < to && IsBlankUnit(segment[value]))
        value++;
    if (from == to || (value < to && segment[value] == u'/'))
        return false;
    for (const char *w : kRuleWords)
        if (SameWord(segment, from, word_end, w))
            return false;
    for (const SwitchWord &w : kSwitchWords) {
        if (!SameWord(segment, from, word_end, w.word))
            continue;
        if (value == to) {
            g_cfg.switches.fetch_or(w.bit);
            return true;
        }
        Say(warning, w.word);
        Say(warning, " takes no value; the line is a comment");
        return false;
    }
    for (const ValuedWord &w : kValuedWords) {
        if (!SameWord(segment, from, word_end, w.word))
            continue;
        if (w.read(segment, value, to))
            return true;
        SayUnits(warning, segment, from, to);
        Say(warning, ": ");
        Say(warning, w.word);
        Say(warning, " takes ");
        Say(warning, w.takes);
        if (w.low != 0 || w.high != 0) {
            SayNumber(warning, w.low);
            Say(warning, " to ");
            SayNumber(warning, w.high);
        }
        Say(warning, "; the line is a comment");
        return false;
    }
    Say(warning, "unknown word ");
    SayUnits(warning, segment, from, word_end);
    Say(warning, "; did you mean ");
    Say(warning, NearestWord(segment, from, word_end));
    Say(warning, "?");
    return false;
}

// Whether a comment segment looks like ";nubrik:" and is not: blanks
// after the semicolon or before the colon, or a full-width colon.
static bool LooksLikeWordLine(const char16_t *segment, int32_t n)
{
    if (n < 7 || segment[0] != u';' || SameWord(segment, 0, n < 8 ? n : 8, ";nubrik:"))
        return false;
    int32_t at = 1;
    while (at < n && IsBlankUnit(segment[at]))
        at++;
    if (n - at < 7 || !SameWord(segment, at, at + 6, "nubrik"))
        return false;
    at += 6;
    while (at < n && IsBlankUnit(segment[at]))
        at++;
    return at < n && (segment[at] == u':' || segment[at] == kFullWidthColon);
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

// Reports a message of the line: "line N: MESSAGE" for an error,
// "line N: warning: MESSAGE" for a warning, counted, the first of each
// kept, and passed to the sink.
static void Report(int32_t line, bool error, const char16_t *reason)
{
    Message m = {};
    Say(&m, "line ");
    SayNumber(&m, line);
    Say(&m, error ? ": " : ": warning: ");
    int32_t length = 0;
    while (reason[length] != 0)
        length++;
    SayUnits(&m, reason, 0, length);
    StripListReport &r = g_cfg.report;
    if ((error ? r.errors++ : r.warnings++) == 0) {
        char16_t *first = error ? r.first_error : r.first_warning;
        for (int32_t i = 0; i <= m.length; i++)
            first[i] = m.text[i];
        (error ? r.first_error_line : r.first_warning_line) = line;
    }
    StripListErrorSink sink = g_error_sink.load();
    if (sink != nullptr)
        sink(m.text);
    else
        PlatformDebugText(m.text);
}

// Compiles a rule line; an error or a warning goes to the report.
static void ReadRuleLine(const char16_t *segment, int32_t n, int32_t line)
{
    static char16_t reason[kReportMessageCapacity];
    RuleLineKind kind = RulesAddLine(segment, n, reason, kReportMessageCapacity);
    if (kind == kRuleLineError || kind == kRuleLineAddedWithWarning)
        Report(line, kind == kRuleLineError, reason);
}

// The segment reader's buffer: a segment, the LF that may follow a rule
// line's CR, and the NUL.
enum { kSegmentBuffer = kSegmentCapacity + 1 };

// A rule line that filled its segment: true when it ends there after all,
// its LF taken now (a line of kRuleLineMaxCharacters before its CR LF);
// false when it is longer, with the rest of the line read and dropped, so
// that no part of it becomes an entry or a line of its own.
static bool FinishRuleLine(SegmentReader *r, char16_t *segment, int32_t *n)
{
    if (*n == kSegmentCapacity - 1 && segment[*n - 1] == u'\r' && r->ahead[0] == u'\n') {
        r->ahead[0] = r->ahead[1];
        r->ahead_count--;
        segment[(*n)++] = u'\n';
        segment[*n] = 0;
        return true;
    }
    static char16_t rest[kSegmentBuffer];
    int32_t got;
    while ((got = ReadSegment(r, rest)) > 0 && rest[got - 1] != u'\n') {
    }
    return false;
}

// Loads with the lock held, so that the clear and the reading form one step.
static void LoadLocked(StripListReader reader, StripListRewinder rewind, void *context)
{
    ClearLocked();
    static SegmentReader r; // only ever used under the lock
    static char16_t segment[kSegmentBuffer];
    r.ahead_count = 0;
    int32_t line = 1;       // of the file, for the messages
    bool line_start = true; // the segment begins a line of the file
    if (reader != nullptr && FileUnitsStart(&r.file, reader, rewind, context)) {
        for (;;) {
            int32_t n = ReadSegment(&r, segment);
            if (n == 0)
                break;
            int32_t number = line;
            bool starts = line_start;
            // A segment that fills up before its line ends: more follows.
            bool full = segment[n - 1] != u'\n' && LookAhead(&r, 1);
            if (full && starts && IsRuleLine(segment, n) && !FinishRuleLine(&r, segment, &n)) {
                Message m = {};
                Say(&m, "the rule line is longer than ");
                SayNumber(&m, kRuleLineMaxCharacters);
                Say(&m, " characters (its line end not counted)");
                Report(number, true, m.text);
                line++;
                continue;
            }
            line_start = segment[n - 1] == u'\n';
            if (line_start)
                line++;
            Message warning;
            if (ReadWordLine(segment, n, &warning))
                g_cfg.report.switches++;
            else if (starts && warning.length > 0)
                Report(number, false, warning.text);
            else if (starts && LooksLikeWordLine(segment, n))
                Report(
                    number, false,
                    u"this looks like ;nubrik: and is a comment: ;nubrik: has no blank inside it "
                    u"and an ASCII colon");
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
    if (g_cfg.wait != 0)
        g_wait_interval.store(g_cfg.wait);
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
    if (file != nullptr) {
        PlatformCfgClose(file);
    } else {
        g_cfg.report.missing = true;
        PlatformCfgFolder(g_cfg.report.folder, kReportFolderCapacity);
    }
    if (g_serve_follows)
        PlatformServeConfigure(uint16_t(g_cfg.websocket_port.load()), &g_cfg.origins);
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
