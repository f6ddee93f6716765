// nubrik-demo: a small host that loads nubrik.dll as a text-hooking host
// does, hands it pieces of text and prints every text that lands on the
// clipboard.
//
//   nubrik-demo.exe [--linger MS] PATH\nubrik.dll [INPUT]
//
// INPUT (standard input when absent) holds one piece a line, in UTF-8, or in
// UTF-8 or UTF-16 LE with a byte order mark as Notepad saves them; CR LF or
// LF line ends. A line "#wait MS" pauses for MS milliseconds, "#settings"
// opens the plug-in's settings dialog, and any other line starting with "#"
// is a comment. Within a piece, \uXXXX stands for that UTF-16 unit, and a
// doubled backslash for one backslash.
//
// Output to a console is written with WriteConsoleW, so that every character
// shows whatever the console's code page; output to a file or a pipe is
// UTF-8 (tools/console_win32.h). --help or /? prints the usage.
//
// The demo ships in the release zip, so it runs on Windows XP SP3 like the
// DLL: plain Win32 calls and fixed buffers, nothing of the C++ library,
// whose static runtime would bring imports that XP lacks.
#include <windows.h>

#include <atomic>

#include "text/numbers.h"
#include "text/utf8.h"
#include "tools/console_win32.h"
#include "tools/plugin_host.h"

// A scene line: longer lines are cut into pieces of this many units.
enum { kLineCapacity = 8192 };
// A printed line: a scene line with each CR and LF shown as two units, and
// the label around it.
enum { kPrintCapacity = 2 * kLineCapacity + 64 };
// The clipboard's text as the watcher reads it: a settled text is at most
// 1599 units, each break character of it two units at most.
enum { kClipboardCapacity = 4096 };

static std::atomic<bool> g_watching{true};
static std::atomic<int> g_landed{0};
// Keeps the lines of the two threads whole.
static CRITICAL_SECTION g_print_lock;

// A line being put together, cut at its capacity.
struct Line {
    wchar_t units[kPrintCapacity];
    int length;
};

static void Add(Line *line, const wchar_t *text)
{
    for (int i = 0; text[i] != 0 && line->length < kPrintCapacity; i++)
        line->units[line->length++] = text[i];
}

// Adds text with CR and LF shown as \r and \n, so that the user sees exactly
// what the clipboard holds.
static void AddVisible(Line *line, const wchar_t *text)
{
    for (int i = 0; text[i] != 0; i++) {
        if (text[i] == L'\r')
            Add(line, L"\\r");
        else if (text[i] == L'\n')
            Add(line, L"\\n");
        else if (line->length < kPrintCapacity)
            line->units[line->length++] = text[i];
    }
}

// Writes the units to standard output or standard error (tools/console_win32.h):
// UTF-16 to a console, UTF-8 bytes to anything else, one line at a time.
static void Print(DWORD which, const wchar_t *units, int length)
{
    EnterCriticalSection(&g_print_lock);
    ConsoleWrite(GetStdHandle(which), units, length, false);
    LeaveCriticalSection(&g_print_lock);
}

static void PrintLine(const Line &line) { Print(STD_OUTPUT_HANDLE, line.units, line.length); }

static void PrintText(const wchar_t *text)
{
    Line line = {};
    Add(&line, text);
    PrintLine(line);
}

// The clipboard's Unicode text, cut at capacity - 1 units; empty when it
// holds none or cannot be opened. Returns the sequence number of what was
// read, taken while the clipboard is open so that nothing can change it in
// between; 0 when it could not be opened or held no text.
static DWORD ReadClipboardInto(wchar_t *text, int capacity)
{
    text[0] = 0;
    bool open = false;
    for (int attempt = 0; attempt < 50 && !open; attempt++) {
        open = OpenClipboard(nullptr) != 0;
        if (!open)
            Sleep(10);
    }
    if (!open)
        return 0;
    DWORD sequence = GetClipboardSequenceNumber();
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t *units = data ? static_cast<const wchar_t *>(GlobalLock(data)) : nullptr;
    if (units != nullptr) {
        int n = 0;
        for (; n + 1 < capacity && units[n] != 0; n++)
            text[n] = units[n];
        text[n] = 0;
        GlobalUnlock(data);
    }
    CloseClipboard();
    // No text yet: the writer has emptied the clipboard and not set its
    // text (Wine lets a second OpenClipboard without a window in while the
    // writer holds it), so the write is not over; the plug-in never writes
    // an empty text.
    return units != nullptr ? sequence : 0;
}

static DWORD WINAPI WatchClipboard(LPVOID)
{
    static wchar_t text[kClipboardCapacity]; // this thread's alone
    DWORD seen = GetClipboardSequenceNumber();
    while (g_watching.load()) {
        Sleep(10);
        DWORD now = GetClipboardSequenceNumber();
        if (now == seen)
            continue;
        // A write empties the clipboard and then sets its text, and each
        // step changes the number: the text is read once the writer has
        // closed the clipboard, and the number it had then is the one seen.
        DWORD read = ReadClipboardInto(text, kClipboardCapacity);
        if (read == 0)
            continue; // not open, or the write not over: look again
        seen = read;
        g_landed.fetch_add(1);
        Line line = {};
        Add(&line, L"clipboard: \"");
        AddVisible(&line, text);
        Add(&line, L"\"\n");
        PrintLine(line);
    }
    return 0;
}

// The scene, read through a buffer. Its encoding is told by its first
// bytes: a UTF-8 or UTF-16 LE byte order mark, or none for UTF-8.
struct Input {
    HANDLE file;
    bool utf16;
    unsigned char bytes[4096];
    DWORD at, end;
};

// Reads more bytes behind those not yet used; false at the end or on an
// error.
static bool Fill(Input *in)
{
    if (in->at > 0) {
        for (DWORD i = in->at; i < in->end; i++)
            in->bytes[i - in->at] = in->bytes[i];
        in->end -= in->at;
        in->at = 0;
    }
    DWORD got = 0;
    if (in->end == sizeof in->bytes ||
        !ReadFile(in->file, in->bytes + in->end, DWORD(sizeof in->bytes - in->end), &got, nullptr))
        return false;
    in->end += got;
    return got > 0;
}

static int NextByte(Input *in)
{
    if (in->at == in->end && !Fill(in))
        return -1;
    return in->bytes[in->at++];
}

static void OpenInput(Input *in, HANDLE file)
{
    in->file = file;
    in->at = in->end = 0;
    while (in->end < 3 && Fill(in)) {
    }
    const unsigned char *b = in->bytes;
    if (in->end >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        in->at = 3;
    } else if (in->end >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        in->utf16 = true;
        in->at = 2;
    }
}

// Reads the next line, without its CR LF or LF, into line (at most
// kLineCapacity - 1 units and a NUL); false at the end of the input.
static bool ReadLine(Input *in, wchar_t *line)
{
    int n = 0;
    bool any = false;
    if (in->utf16) {
        for (;;) {
            int low = NextByte(in);
            int high = low < 0 ? -1 : NextByte(in);
            if (high < 0)
                break; // the end, or an odd last byte
            any = true;
            wchar_t unit = wchar_t(low | (high << 8));
            if (unit == L'\n')
                break;
            line[n++] = unit;
            if (n == kLineCapacity - 1)
                break;
        }
    } else {
        static char bytes[kLineCapacity]; // the main thread's alone
        int count = 0;
        for (;;) {
            int byte = NextByte(in);
            if (byte < 0)
                break;
            any = true;
            if (byte == '\n')
                break;
            bytes[count++] = char(byte);
            if (count == kLineCapacity - 1)
                break;
        }
        n = Utf8DecodeUnits(reinterpret_cast<const unsigned char *>(bytes), count,
                            reinterpret_cast<char16_t *>(line), kLineCapacity - 1, nullptr);
    }
    while (n > 0 && line[n - 1] == L'\r')
        n--;
    line[n] = 0;
    return any;
}

// \\ becomes a backslash and \uXXXX that unit; the piece is never longer
// than the line.
static int Unescape(const wchar_t *line, wchar_t *piece)
{
    int n = 0;
    for (int i = 0; line[i] != 0; i++) {
        if (line[i] == L'\\' && line[i + 1] == L'\\') {
            piece[n++] = L'\\';
            i++;
            continue;
        }
        if (line[i] == L'\\' && line[i + 1] == L'u') {
            int unit = 0;
            int k = 0;
            for (; k < 4 && HexDigitValue(line[i + 2 + k]) >= 0; k++)
                unit = unit * 16 + HexDigitValue(line[i + 2 + k]);
            if (k == 4) {
                piece[n++] = wchar_t(unit);
                i += 5;
                continue;
            }
        }
        piece[n++] = line[i];
    }
    piece[n] = 0;
    return n;
}

static bool StartsWith(const wchar_t *text, const wchar_t *prefix)
{
    for (; *prefix != 0; text++, prefix++)
        if (*text != *prefix)
            return false;
    return true;
}

// The decimal digits at text, after any spaces; 0 when there are none.
static DWORD Milliseconds(const wchar_t *text)
{
    while (*text == L' ' || *text == L'\t')
        text++;
    DWORD value = 0;
    for (; *text >= L'0' && *text <= L'9' && value < 100000000; text++)
        value = value * 10 + DWORD(*text - L'0');
    return value;
}

static void AddNumber(Line *line, int value)
{
    char16_t digits[16];
    digits[FormatDecimal(value < 0 ? 0u : uint32_t(value), digits, 15)] = 0;
    Add(line, reinterpret_cast<const wchar_t *>(digits));
}

static const wchar_t kUsage[] = L"usage: nubrik-demo.exe [--linger MS] PATH\\nubrik.dll [INPUT]\n"
                                L"       nubrik-demo.exe --help   (or /?)\n";

static const wchar_t kHelp[] =
    L"\n"
    L"Loads nubrik.dll as a text-hooking host does, hands it each line of\n"
    L"INPUT (or of standard input) as a piece of text, and prints every text\n"
    L"that lands on the clipboard, with line breaks shown as \\r\\n.\n"
    L"\n"
    L"  --linger MS  wait MS milliseconds after the last line before the\n"
    L"               plug-in ends (2500 when absent), so that it settles\n"
    L"  INPUT        one piece a line: UTF-8, or UTF-8 or UTF-16 LE with the\n"
    L"               byte order mark Notepad saves; \\uXXXX stands for that\n"
    L"               unit and \\\\ for a backslash. \"#wait MS\" pauses,\n"
    L"               \"#settings\" opens the settings dialog, any other line\n"
    L"               that starts with # is a comment\n"
    L"\n"
    L"nubrik.dll reads nubrik.cfg from the current folder: run the demo in\n"
    L"the folder that holds the nubrik.cfg to try, for example\n"
    L"  nubrik-demo.exe .\\nubrik.dll scene-example.txt\n";

static int Usage()
{
    Print(STD_ERROR_HANDLE, kUsage, int(sizeof kUsage / sizeof kUsage[0]) - 1);
    return 2;
}

int wmain(int argc, wchar_t **argv)
{
    static wchar_t line[kLineCapacity];
    static wchar_t piece[kLineCapacity];
    static wchar_t path[MAX_PATH];
    InitializeCriticalSection(&g_print_lock);

    for (int i = 1; i < argc; i++) {
        if (lstrcmpW(argv[i], L"--help") == 0 || lstrcmpW(argv[i], L"/?") == 0) {
            Print(STD_OUTPUT_HANDLE, kUsage, int(sizeof kUsage / sizeof kUsage[0]) - 1);
            Print(STD_OUTPUT_HANDLE, kHelp, int(sizeof kHelp / sizeof kHelp[0]) - 1);
            return 0;
        }
    }

    DWORD linger_ms = 2500;
    int arg = 1;
    if (arg + 1 < argc && lstrcmpW(argv[arg], L"--linger") == 0) {
        linger_ms = Milliseconds(argv[arg + 1]);
        arg += 2;
    }
    if (arg >= argc || argc - arg > 2)
        return Usage();

    PluginApi api;
    HostPathCopy(argv[arg], path, MAX_PATH);
    if (!LoadPlugin(path, &api)) {
        Line error = {};
        Add(&error, L"cannot load ");
        Add(&error, path);
        Add(&error, L" with its five exports\n");
        PrintLine(error);
        return 1;
    }

    HANDLE file = GetStdHandle(STD_INPUT_HANDLE);
    if (arg + 1 < argc) {
        HostPathCopy(argv[arg + 1], path, MAX_PATH);
        file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            Line error = {};
            Add(&error, L"cannot open ");
            Add(&error, argv[arg + 1]);
            Add(&error, L"\n");
            PrintLine(error);
            return 1;
        }
    }
    static Input input; // large; zeroed
    OpenInput(&input, file);

    HostRecord record = {0xFFFFFFFF, nullptr, 0};
    api.Init(&record);
    HANDLE watcher = CreateThread(nullptr, 0, WatchClipboard, nullptr, 0, nullptr);

    while (ReadLine(&input, line)) {
        if (StartsWith(line, L"#wait")) {
            Sleep(Milliseconds(line + 5));
        } else if (lstrcmpW(line, L"#settings") == 0) {
            PrintText(L"settings dialog open\n");
            api.Setting(0);
            PrintText(L"settings dialog closed\n");
        } else if (line[0] == L'#') {
            continue;
        } else {
            int n = Unescape(line, piece);
            Line shown = {};
            Add(&shown, L"piece:     \"");
            AddVisible(&shown, piece);
            Add(&shown, L"\"\n");
            PrintLine(shown);
            api.Translate(&record, piece, n);
        }
    }
    if (arg + 1 < argc)
        CloseHandle(file);

    // Let the last text settle before the instance ends.
    Sleep(linger_ms);
    api.Destroy(&record);
    g_watching.store(false);
    if (watcher != nullptr) {
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
    }
    Line landed = {};
    Add(&landed, L"texts that landed on the clipboard: ");
    AddNumber(&landed, g_landed.load());
    Add(&landed, L"\n");
    PrintLine(landed);
    return 0;
}
