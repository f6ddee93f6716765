// nubrik-check itself: reads nubrik.cfg as the DLL does, reports what it
// read, then cleans each text it is given as the worker cleans a text that
// settled, and writes what the clipboard would receive.
//
// Each text goes through the core as a host hands it: in pieces of at most
// kPieceUnits, one a worker cycle (IntakeAppend, then WorkerCycle, which
// takes it with the CR LF the worker puts in front of every piece), then
// one more cycle that finds the text settled and hands it to the cleanup.
// A text of up to kPieceUnits is one piece, as before; a longer one is
// gathered from two pieces or more as the DLL gathers it, and the piece
// that would bring the gathered text to kAccumulatorCapacity is where the
// DLL cuts it: that piece and the rest of the text are left out. The texts
// are one sequence: the seam's clipboard keeps each text put out, so
// repeated-texts compares with it.
#include <cstring>

#include "check/check.h"
#include "config/config.h"
#include "pipeline/cleanup.h"
#include "pipeline/intake.h"
#include "pipeline/worker.h"
#include "settings/load_report.h"
#include "text/limits.h"
#include "text/numbers.h"
#include "text/units.h"
#include "text/utf8.h"

// A piece of the host: the most the input buffer takes within one cycle.
enum { kPieceUnits = kInputCapacity - 1 };
// A text line: longer ones are cut here (past kAccumulatorCapacity the DLL
// cuts a text anyway).
enum { kLineUnits = 8192 };
// Its bytes: three for every unit at most.
enum { kLineBytes = 3 * kLineUnits };
// A written line: every unit of the clipboard's text as two at most, and
// the line end.
enum { kShownUnits = 2 * kWorkingCopyCapacity + 2 };
// A message to standard error.
enum { kMessageUnits = 8192 };

static const char kUsage[] = "usage: nubrik-check [--cfg FILE] [--escapes] [TEXTS]\n"
                             "       nubrik-check --help   (or /?)\n";

static const char kHelp[] =
    "\n"
    "Reads nubrik.cfg as nubrik.dll reads it and lists what it gave (strings,\n"
    "switches, rules, and every error with its line), then cleans each line\n"
    "of TEXTS as the plug-in cleans a text and shows what the clipboard\n"
    "would receive: line breaks as \\r\\n, a backslash as \\\\, an empty line\n"
    "when nothing would be copied. Without TEXTS it reads the lines you type;\n"
    "Ctrl+Z and Enter on a line of its own end them.\n"
    "\n"
    "Where to run it: in the folder that holds nubrik.cfg, the host's own\n"
    "folder (copy nubrik-check.exe there), or from anywhere with --cfg and\n"
    "the file's full path.\n"
    "\n"
    "  --cfg FILE  read FILE instead of nubrik.cfg in the current folder\n"
    "  --escapes   \\r, \\n, \\t, \\\\ and \\uXXXX in a line stand for those\n"
    "              characters (\\u300C for U+300C)\n"
    "  TEXTS       a file of texts, one a line: UTF-8, or UTF-16 with its byte\n"
    "              order mark (Notepad's \"Unicode\"); a byte that is not UTF-8\n"
    "              is read as U+FFFD and the first one is reported\n"
    "\n"
    "A text is cleaned whole up to 1,595 units (a character beyond U+FFFF\n"
    "counts two): one of up to 799 units as one piece; a longer one as the\n"
    "plug-in gathers a text that takes two waits to arrive, as two pieces of\n"
    "at most 799 with the line break nubrik puts in front of each, so the\n"
    "result shows \\r\\n where they meet. A text that would pass 1,599 units\n"
    "with those line breaks is cut where the plug-in cuts it: the piece that\n"
    "would pass it and the rest are left out, and standard error says so.\n"
    "\n"
    "Exit status: 0 when the file had no errors, 1 when some line of it was\n"
    "an error, 2 when the --cfg file or TEXTS cannot be read or an argument\n"
    "is wrong.\n";

static void Write(int stream, const char16_t *units)
{
    int32_t n = 0;
    while (units[n] != 0)
        n++;
    CheckWrite(stream, units, n);
}

// Writes ASCII or UTF-8 text (a path, a message) to a stream.
static void WriteUtf8(int stream, const char *text)
{
    static char16_t units[kMessageUnits]; // the one thread's
    int32_t n = Utf8DecodeUnits(reinterpret_cast<const unsigned char *>(text),
                                int32_t(std::strlen(text)), units, kMessageUnits, nullptr);
    CheckWrite(stream, units, n);
}

// A message put together before it is written, cut at its capacity.
struct Message {
    char16_t units[kMessageUnits];
    int32_t length;
};

static void Say(Message *m, const char16_t *units)
{
    for (int32_t i = 0; units[i] != 0 && m->length < kMessageUnits; i++)
        m->units[m->length++] = units[i];
}

static void SayUtf8(Message *m, const char *text)
{
    m->length += Utf8DecodeUnits(reinterpret_cast<const unsigned char *>(text),
                                 int32_t(std::strlen(text)), m->units + m->length,
                                 kMessageUnits - m->length, nullptr);
}

static void SayNumber(Message *m, uint32_t value)
{
    m->length += FormatDecimal(value, m->units + m->length, kMessageUnits - m->length);
}

static void SayOut(Message *m)
{
    CheckWrite(kCheckErr, m->units, m->length);
    m->length = 0;
}

// Every error line of the load, as it is read.
static void ReportError(const char16_t *message)
{
    Write(kCheckErr, message);
    Write(kCheckErr, u"\n");
}

static int Usage(const char *problem)
{
    WriteUtf8(kCheckErr, "nubrik-check: ");
    WriteUtf8(kCheckErr, problem);
    WriteUtf8(kCheckErr, "\n");
    WriteUtf8(kCheckErr, kUsage);
    WriteUtf8(kCheckErr, "nubrik-check --help tells more.\n");
    return 2;
}

enum InputEncoding { kInputUtf8, kInputUtf16Le, kInputUtf16Be };

// The texts: a file's or standard input's bytes in UTF-8 or in UTF-16 with
// its byte order mark, or a console's units, read a line at a time.
struct Input {
    void *file;   // the TEXTS file, null for standard input
    bool console; // standard input is a console
    bool started; // the encoding is told
    bool ended;
    InputEncoding encoding;
    int32_t line;  // the lines read so far
    bool reported; // a byte that is not UTF-8 was reported
    unsigned char bytes[4096];
    char16_t units[1024];
    int32_t at, end; // unread part of bytes or units
};

// Reads more behind what is unread (moved to the front); false at the end.
static bool Refill(Input *in)
{
    if (in->console) {
        in->at = 0;
        in->end = CheckStdinReadConsole(in->units, int32_t(sizeof in->units / sizeof in->units[0]));
        if (in->end <= 0)
            in->end = 0;
        return in->end > 0;
    }
    int32_t kept = in->end - in->at;
    for (int32_t i = 0; i < kept; i++)
        in->bytes[i] = in->bytes[in->at + i];
    in->at = 0;
    in->end = kept;
    int32_t room = int32_t(sizeof in->bytes) - kept;
    int32_t got = in->file != nullptr ? CheckFileRead(in->file, in->bytes + kept, room)
                                      : CheckStdinReadBytes(in->bytes + kept, room);
    if (got <= 0 || got > room)
        return false;
    in->end += got;
    return true;
}

// Tells the encoding by the first bytes: FF FE is UTF-16 LE, FE FF UTF-16
// BE, and anything else UTF-8, whose byte order mark EF BB BF is skipped.
static void Start(Input *in)
{
    in->started = true;
    if (in->console)
        return;
    while (in->end - in->at < 3 && Refill(in)) {
    }
    const unsigned char *b = in->bytes + in->at;
    int32_t n = in->end - in->at;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        in->encoding = kInputUtf16Le;
        in->at += 2;
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        in->encoding = kInputUtf16Be;
        in->at += 2;
    } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        in->at += 3;
    }
}

// The next unit of the input, false at its end: a console's unit, or a
// UTF-16 byte pair (an odd last byte is never handed out).
static bool NextUnit(Input *in, char16_t *unit)
{
    if (in->console) {
        if (in->at == in->end && !Refill(in))
            return false;
        *unit = in->units[in->at++];
        return true;
    }
    while (in->end - in->at < 2)
        if (!Refill(in))
            return false;
    unsigned char first = in->bytes[in->at];
    unsigned char second = in->bytes[in->at + 1];
    in->at += 2;
    *unit = in->encoding == kInputUtf16Le ? char16_t(first | second << 8)
                                          : char16_t(first << 8 | second);
    return true;
}

// The first byte that is not UTF-8, once for the whole input.
static void ReportBadByte(Input *in, int32_t line, unsigned char byte)
{
    if (in->reported)
        return;
    in->reported = true;
    static Message m; // the one thread's
    SayUtf8(&m, "nubrik-check: line ");
    SayNumber(&m, uint32_t(line));
    SayUtf8(&m, " of the texts: byte 0x");
    m.length += FormatHex(byte, 2, m.units + m.length, kMessageUnits - m.length);
    SayUtf8(&m, " is not UTF-8 and reads as U+FFFD (later ones are not reported); "
                "save the texts as UTF-8, or as UTF-16 with its byte order mark\n");
    SayOut(&m);
}

// The next line without its LF and a CR before it, cut at capacity - 1
// units, NUL-terminated; -1 at the end of the input.
static int32_t ReadLine(Input *in, char16_t *line, int32_t capacity)
{
    static unsigned char bytes[kLineBytes]; // the one thread's
    if (!in->started)
        Start(in);
    int32_t n = 0;
    bool any = false;
    if (in->console || in->encoding != kInputUtf8) {
        char16_t unit;
        while (!in->ended) {
            if (!NextUnit(in, &unit)) {
                in->ended = true;
                break;
            }
            // Ctrl+Z at a line's start ends a console's input, as it does
            // for the programs of the Windows console.
            if (in->console && unit == 0x1A && n == 0) {
                in->ended = true;
                break;
            }
            any = true;
            if (unit == u'\n')
                break;
            if (n < capacity - 1)
                line[n++] = unit;
        }
    } else {
        while (!in->ended) {
            if (in->at == in->end && !Refill(in)) {
                in->ended = true;
                break;
            }
            any = true;
            unsigned char byte = in->bytes[in->at++];
            if (byte == '\n')
                break;
            if (n < kLineBytes)
                bytes[n++] = byte;
        }
        if (any) {
            int32_t bad = -1;
            n = Utf8DecodeUnits(bytes, n, line, capacity - 1, &bad);
            if (bad >= 0)
                ReportBadByte(in, in->line + 1, bytes[bad]);
        }
    }
    if (!any)
        return -1;
    in->line++;
    if (n > 0 && line[n - 1] == u'\r')
        n--;
    line[n] = 0;
    return n;
}

// --escapes: \r \n \t \\ and \uXXXX stand for those units; any other
// backslash is itself. In place: the text never grows.
static int32_t Unescape(char16_t *text, int32_t n)
{
    int32_t w = 0;
    for (int32_t i = 0; i < n; i++) {
        char16_t c = text[i];
        char16_t next = i + 1 < n ? text[i + 1] : 0;
        if (c == u'\\' && (next == u'r' || next == u'n' || next == u't' || next == u'\\')) {
            text[w++] = next == u'r' ? u'\r' : next == u'n' ? u'\n' : next == u't' ? u'\t' : u'\\';
            i++;
            continue;
        }
        if (c == u'\\' && next == u'u' && i + 5 < n) {
            int32_t value = 0;
            int32_t k = 0;
            for (; k < 4 && HexDigitValue(text[i + 2 + k]) >= 0; k++)
                value = value * 16 + HexDigitValue(text[i + 2 + k]);
            if (k == 4) {
                text[w++] = char16_t(value);
                i += 5;
                continue;
            }
        }
        text[w++] = c;
    }
    text[w] = 0;
    return w;
}

// Hands the text to the core in pieces, one a worker cycle, and lets it
// settle (see the top of this file). Returns how many units of it were
// handed on: n, or where the DLL cuts a longer text.
static int32_t Hand(const char16_t *text, int32_t n)
{
    int32_t gathered = 0; // the worker's accumulator: each piece with its CR LF
    int32_t at = 0;
    while (at < n) {
        int32_t piece = n - at < kPieceUnits ? n - at : kPieceUnits;
        // A surrogate pair stays in one piece.
        if (at + piece < n && IsSurrogatePairAt(text, at + piece - 1, n))
            piece--;
        if (gathered + 2 + piece >= kAccumulatorCapacity)
            break;
        IntakeAppend(text + at, piece);
        WorkerCycle(); // takes the piece
        gathered += 2 + piece;
        at += piece;
    }
    WorkerCycle(); // finds it settled: the cleanup
    return at;
}

// Cleans one text and writes what the clipboard receives, or an empty line
// when nothing is written.
static void CleanAndShow(const char16_t *text, int32_t n, int32_t line)
{
    static char16_t shown[kShownUnits]; // the one thread's
    uint32_t writes = CheckClipboardWrites();
    int32_t handed = Hand(text, n);
    if (handed < n) {
        static Message m; // the one thread's
        SayUtf8(&m, "nubrik-check: line ");
        SayNumber(&m, uint32_t(line));
        SayUtf8(&m, " of the texts: cut after ");
        SayNumber(&m, uint32_t(handed));
        SayUtf8(&m, " of its ");
        SayNumber(&m, uint32_t(n));
        // ReadLine cuts a line at kLineUnits - 1.
        SayUtf8(&m, n < kLineUnits - 1 ? " units" : " units or more");
        SayUtf8(&m, ", as nubrik cuts a text that would pass ");
        SayNumber(&m, kAccumulatorCapacity - 1);
        SayUtf8(&m, " units\n");
        SayOut(&m);
    }
    int32_t w = 0;
    if (CheckClipboardWrites() != writes) {
        int32_t length = 0;
        const char16_t *out = CheckClipboardText(&length);
        for (int32_t i = 0; i < length && w + 2 < kShownUnits; i++) {
            char16_t c = out[i];
            if (c == u'\r' || c == u'\n' || c == u'\\') {
                shown[w++] = u'\\';
                shown[w++] = c == u'\r' ? u'r' : c == u'\n' ? u'n' : u'\\';
            } else {
                shown[w++] = c;
            }
        }
    }
    shown[w++] = u'\n';
    CheckWrite(kCheckOut, shown, w);
}

int CheckMain(int argc, const char *const *argv)
{
    const char *cfg = nullptr;
    const char *texts = nullptr;
    bool escapes = false;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            break;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "/?") == 0) {
            WriteUtf8(kCheckOut, kUsage);
            WriteUtf8(kCheckOut, kHelp);
            return 0;
        }
    }
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (options && std::strcmp(arg, "--cfg") == 0) {
            if (i + 1 >= argc)
                return Usage("--cfg needs a file");
            if (cfg != nullptr)
                return Usage("--cfg given twice");
            cfg = argv[++i];
        } else if (options && std::strcmp(arg, "--escapes") == 0) {
            escapes = true;
        } else if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && arg[0] == '-' && arg[1] != 0) {
            return Usage("unknown option");
        } else if (texts != nullptr) {
            return Usage("more than one file of texts");
        } else {
            texts = arg;
        }
    }
    if (cfg != nullptr) {
        void *file = CheckFileOpen(cfg);
        if (file == nullptr) {
            WriteUtf8(kCheckErr, "nubrik-check: cannot read ");
            WriteUtf8(kCheckErr, cfg);
            WriteUtf8(kCheckErr, "\n");
            return 2;
        }
        CheckFileClose(file);
        CheckSetCfgPath(cfg);
    }
    static Input input; // large; zeroed
    if (texts != nullptr) {
        input.file = CheckFileOpen(texts);
        if (input.file == nullptr) {
            WriteUtf8(kCheckErr, "nubrik-check: cannot read ");
            WriteUtf8(kCheckErr, texts);
            WriteUtf8(kCheckErr, "\n");
            return 2;
        }
    } else {
        input.console = CheckStdinIsConsole();
    }

    // The file, read as the DLL reads it; a missing default nubrik.cfg is
    // an empty list there too.
    const char *shown_cfg = cfg != nullptr ? cfg : "nubrik.cfg";
    if (cfg == nullptr) {
        void *file = CheckFileOpen(shown_cfg);
        if (file == nullptr) {
            static Message m; // the one thread's
            static char16_t folder[kMessageUnits / 2];
            SayUtf8(&m, shown_cfg);
            if (CheckCurrentFolder(folder, kMessageUnits / 2) > 0) {
                SayUtf8(&m, ": none in ");
                Say(&m, folder);
            } else {
                SayUtf8(&m, ": none in the current folder");
            }
            SayUtf8(&m, ", read as an empty list (run nubrik-check in the folder that holds "
                        "nubrik.cfg, or name it with --cfg)\n");
            SayOut(&m);
        } else {
            CheckFileClose(file);
        }
    }
    StripListSetErrorSink(ReportError);
    StripListLoad();
    StripListReport report;
    StripListReportGet(&report);
    char16_t counts[128];
    LoadReportCounts(&report, counts, 128);
    WriteUtf8(kCheckErr, shown_cfg);
    WriteUtf8(kCheckErr, ": ");
    Write(kCheckErr, counts);
    Write(kCheckErr, u"\n");

    static char16_t line[kLineUnits];
    int32_t n;
    while ((n = ReadLine(&input, line, kLineUnits)) >= 0) {
        if (escapes)
            n = Unescape(line, n);
        CleanAndShow(line, n, input.line);
    }
    if (input.file != nullptr)
        CheckFileClose(input.file);
    StripListClear();
    return report.errors > 0 ? 1 : 0;
}
