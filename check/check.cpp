// nubrik-check itself: reads nubrik.cfg as the DLL does, reports what it
// read, then cleans each text it is given as the worker cleans a piece
// that settled, and writes what the clipboard would receive.
//
// Each text goes through the core as one piece of the host: IntakeAppend,
// then two worker cycles, the first taking the piece (with the CR LF the
// worker puts in front of it), the second finding it settled and handing
// it to the cleanup. The texts are one sequence: the seam's clipboard keeps
// each text put out, so repeated-texts compares with it.
#include <cstring>

#include "check/check.h"
#include "config/config.h"
#include "pipeline/cleanup.h"
#include "pipeline/intake.h"
#include "pipeline/worker.h"
#include "settings/load_report.h"

// A text line: longer ones are cut here (a piece of 800 units or more gives
// nothing anyway, as in the DLL).
enum { kLineUnits = 8192 };
// Its bytes: three for every unit at most.
enum { kLineBytes = 3 * kLineUnits };
// A written line: every unit of the clipboard's text as two at most, and
// the line end.
enum { kShownUnits = 2 * kWorkingCopyCapacity + 2 };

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
    static char16_t units[kLineUnits]; // the one thread's
    int32_t n = UnitsFromUtf8(reinterpret_cast<const unsigned char *>(text),
                              int32_t(std::strlen(text)), units, kLineUnits);
    CheckWrite(stream, units, n);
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
    WriteUtf8(kCheckErr, "\nusage: nubrik-check [--cfg FILE] [--escapes] [TEXTS]\n");
    return 2;
}

// The texts: a file's or standard input's bytes in UTF-8, or a console's
// units, read a line at a time.
struct Input {
    void *file;   // the TEXTS file, null for standard input
    bool console; // standard input is a console
    bool first;   // no line read yet (a UTF-8 byte order mark is skipped)
    bool ended;
    unsigned char bytes[4096];
    char16_t units[1024];
    int32_t at, end; // unread part of bytes or units
};

static bool Refill(Input *in)
{
    in->at = 0;
    if (in->console)
        in->end = CheckStdinReadConsole(in->units, int32_t(sizeof in->units / sizeof in->units[0]));
    else if (in->file != nullptr)
        in->end = CheckFileRead(in->file, in->bytes, int32_t(sizeof in->bytes));
    else
        in->end = CheckStdinReadBytes(in->bytes, int32_t(sizeof in->bytes));
    if (in->end <= 0)
        in->end = 0;
    return in->end > 0;
}

// The next line without its LF and a CR before it, cut at capacity - 1
// units, NUL-terminated; -1 at the end of the input.
static int32_t ReadLine(Input *in, char16_t *line, int32_t capacity)
{
    static unsigned char bytes[kLineBytes]; // the one thread's
    int32_t n = 0;
    bool any = false;
    bool lf = false;
    while (!in->ended && !lf) {
        if (in->at == in->end && !Refill(in)) {
            in->ended = true;
            break;
        }
        any = true;
        if (in->console) {
            char16_t unit = in->units[in->at++];
            // Ctrl+Z at a line's start ends a console's input, as it does
            // for the programs of the Windows console.
            if (unit == 0x1A && n == 0) {
                in->ended = true;
                any = false;
                break;
            }
            if (unit == u'\n')
                lf = true;
            else if (n < capacity - 1)
                line[n++] = unit;
        } else {
            unsigned char byte = in->bytes[in->at++];
            if (byte == '\n')
                lf = true;
            else if (n < kLineBytes)
                bytes[n++] = byte;
        }
    }
    if (!any)
        return -1;
    if (!in->console) {
        int32_t from = 0;
        if (in->first && n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
            from = 3;
        n = UnitsFromUtf8(bytes + from, n - from, line, capacity - 1);
    }
    in->first = false;
    if (n > 0 && line[n - 1] == u'\r')
        n--;
    line[n] = 0;
    return n;
}

static int32_t HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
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
            for (; k < 4 && HexValue(text[i + 2 + k]) >= 0; k++)
                value = value * 16 + HexValue(text[i + 2 + k]);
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

// Cleans one text as a settled piece and writes what the clipboard
// receives, or an empty line when nothing is written.
static void CleanAndShow(const char16_t *text, int32_t n)
{
    static char16_t shown[kShownUnits]; // the one thread's
    uint32_t writes = CheckClipboardWrites();
    IntakeAppend(text, n);
    WorkerCycle(); // takes the piece
    WorkerCycle(); // finds it settled: the cleanup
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
    input.first = true;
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
            WriteUtf8(kCheckErr, shown_cfg);
            WriteUtf8(kCheckErr, ": none here, read as an empty list\n");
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
        CleanAndShow(line, n);
    }
    if (input.file != nullptr)
        CheckFileClose(input.file);
    StripListClear();
    return report.errors > 0 ? 1 : 0;
}
