// Helpers for the tests that load nubrik.dll under Wine.
#include "wine_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "resources/resource.h"

// Tests drive the plug-in through g_api with these helpers and watch what it does to files, the
// clipboard and the settings dialog. A piece of text goes in through Hand, and a clipboard
// sequence number taken beforehand tells the waiting helpers when output has arrived to be read.
// The Setting call blocks its caller while the dialog is open, so a second thread finds the window
// and works it. A separate holder process, steered by named events, keeps the clipboard busy when
// a test needs that.
TempDirectory::TempDirectory()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id and this counter keep names apart, both between running test programs and
    // within one: the first directory ends in "-0", the next in "-1".
    static std::atomic<int> serial{0};
    path = std::wstring(base) + L"nubrik-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(serial.fetch_add(1));
    CreateDirectoryW(path.c_str(), nullptr);
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    previous = current;
    SetCurrentDirectoryW(path.c_str());
}

TempDirectory::~TempDirectory()
{
    // Windows will not remove a directory that is a process's current one, so the process steps
    // out before the cleanup.
    SetCurrentDirectoryW(previous.c_str());
    WIN32_FIND_DATAW found;
    // The cleanup goes one level deep. RemoveDirectoryW takes only empty directories, so a
    // subdirectory with contents stays, and path with it.
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = path + L"\\" + found.cFileName;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(name.c_str());
            else
                DeleteFileW(name.c_str());
        } while (FindNextFileW(search, &found));
        // An open search holds the directory, so it must end before path itself can go.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

void WriteFileBytes(const std::wstring &name, const std::string &bytes)
{
    // CREATE_ALWAYS replaces earlier contents whole. A relative name lands in the current
    // directory, which is the fresh one while a TempDirectory lives.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string ReadFileBytes(const std::wstring &name)
{
    std::string bytes;
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[4096];
    DWORD got = 0;
    // At the end of a file ReadFile succeeds with zero bytes, so both conditions are needed to
    // stop.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

std::string LittleEndian(const std::wstring &units)
{
    std::string bytes;
    for (wchar_t u : units) {
        // Low byte first: U+300C becomes 0C 30. No byte-order mark is added; a caller who wants
        // one puts U+FEFF in the text, which comes out as FF FE.
        bytes.push_back(char(u & 0xFF));
        bytes.push_back(char(u >> 8));
    }
    return bytes;
}

std::string BigEndian(const std::wstring &units)
{
    std::string bytes;
    for (wchar_t u : units) {
        bytes.push_back(char(u >> 8));
        bytes.push_back(char(u & 0xFF));
    }
    return bytes;
}

std::string Utf8(const std::wstring &units)
{
    // The first call only measures. With an explicit length no terminator is counted, and empty
    // input gives 0, hence an empty result.
    int n = WideCharToMultiByte(CP_UTF8, 0, units.data(), int(units.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string bytes(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, units.data(), int(units.size()), &bytes[0], n, nullptr,
                            nullptr);
    return bytes;
}

std::wstring StripListHeader()
{
    return L"\uFEFF; NUBRIK CONFIGURATION FILE (\u69CB\u6210\u30D5\u30A1\u30A4\u30EB) - do not delete this header\r\n"
           L"; This file must be saved with UNICODE encoding\r\n"
           L"; Place one string to be stripped per line\r\n";
}

static bool OpenClipboardWithin(int timeout_ms)
{
    // OpenClipboard fails while another window has the clipboard open, so it is retried every 10
    // ms. Only the sleeps are counted, so the real wait can run somewhat longer than timeout_ms.
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (OpenClipboard(nullptr))
            return true;
        Sleep(10);
    }
    return false;
}

void PutClipboardText(const std::wstring &text)
{
    if (!OpenClipboardWithin(kDeadlineMs))
        return;
    EmptyClipboard();
    // CF_UNICODETEXT must end in a NUL, so one more unit is allocated and copied: "sync" takes 5
    // units, 10 bytes. SetClipboardData requires movable memory.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (block != nullptr) {
        void *data = GlobalLock(block);
        memcpy(data, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(block);
        // After a successful call the system owns the block; it is freed here only when the
        // clipboard refused it.
        if (SetClipboardData(CF_UNICODETEXT, block) == nullptr)
            GlobalFree(block);
    }
    CloseClipboard();
}

SIZE_T ClipboardTextBlockSize()
{
    if (!OpenClipboardWithin(kDeadlineMs))
        return 0;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    SIZE_T size = data != nullptr ? GlobalSize(data) : 0;
    CloseClipboard();
    return size;
}

bool WaitClipboardChange(DWORD seen, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 5) {
        if (GetClipboardSequenceNumber() != seen)
            return true;
        Sleep(5);
    }
    return false;
}

std::wstring ReadWrittenClipboardText()
{
    for (int waited = 0; waited <= kDeadlineMs; waited += 5) {
        DWORD before = GetClipboardSequenceNumber();
        if (IsClipboardFormatAvailable(CF_UNICODETEXT)) {
            std::wstring text = ReadClipboardText();
            // An unchanged number means nobody wrote between the check and the end of the read.
            // Otherwise the text may belong to a half-finished write, and the loop tries again.
            if (GetClipboardSequenceNumber() == before)
                return text;
        }
        Sleep(5);
    }
    return std::wstring();
}

void Hand(HostRecord *record, const std::wstring &piece)
{
    g_api.Translate(record, piece.c_str(), int(piece.size()));
}

std::wstring NextClipboardText(DWORD seen)
{
    // A missed deadline fails the test but does not stop it, so the text returned may then be what
    // was on the clipboard before.
    EXPECT_TRUE(WaitClipboardChange(seen)) << "nothing reached the clipboard";
    return ReadWrittenClipboardText();
}

std::wstring Settle(HostRecord *record, const std::wstring &piece)
{
    // Taken before the piece is handed over: a write that finished before a later sample would go
    // unnoticed, and the wait would run to its deadline.
    DWORD seen = GetClipboardSequenceNumber();
    Hand(record, piece);
    return NextClipboardText(seen);
}

// Lives on RunDialog's stack and is shared with the driver thread; found may be read only after
// that thread has ended.
struct DialogScript {
    std::function<void(HWND)> actions;
    bool found;
};

static DWORD WINAPI DriveDialog(LPVOID argument)
{
    DialogScript *script = static_cast<DialogScript *>(argument);
    HWND dialog = FindSettingsDialog();
    script->found = dialog != nullptr;
    if (dialog == nullptr)
        return 0;
    script->actions(dialog);
    // Never leave the test hanging in the modal loop.
    for (int waited = 0; IsWindow(dialog) && waited < kDeadlineMs; waited += 10) {
        // Cancel is posted at once and again after each further second, up to 20 times before the
        // deadline.
        if (waited % 1000 == 0)
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        Sleep(10);
    }
    return 0;
}

int RunDialog(std::function<void(HWND)> actions)
{
    DialogScript script = {std::move(actions), false};
    // The driver must start first, because Setting does not return until the dialog has ended.
    HANDLE driver = CreateThread(nullptr, 0, DriveDialog, &script, 0, nullptr);
    int result = g_api.Setting(0);
    // No time limit here: the driver uses script, which must not go out of scope before the thread
    // is done.
    WaitForSingleObject(driver, INFINITE);
    CloseHandle(driver);
    EXPECT_TRUE(script.found) << "no window captioned \"Nubrik Settings\" appeared";
    return result;
}

bool WaitClosed(HWND dialog)
{
    for (int waited = 0; waited < kDeadlineMs; waited += 10) {
        if (!IsWindow(dialog))
            return true;
        Sleep(10);
    }
    return false;
}

struct IntervalTyping {
    int milliseconds;
};

static DWORD WINAPI TypeIntervalAndPressOk(LPVOID argument)
{
    IntervalTyping *typing = static_cast<IntervalTyping *>(argument);
    HWND dialog = FindSettingsDialog();
    if (dialog == nullptr)
        return 1;
    SetDlgItemTextW(dialog, IDC_WAIT_MS, std::to_wstring(typing->milliseconds).c_str());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return 0;
}

void SetWaitInterval(int milliseconds)
{
    IntervalTyping typing = {milliseconds};
    HANDLE driver = CreateThread(nullptr, 0, TypeIntervalAndPressOk, &typing, 0, nullptr);
    g_api.Setting(0);
    WaitForSingleObject(driver, INFINITE);
    // Starts as the failure code, so an unreadable exit code also counts as a dialog that did not
    // open.
    DWORD typed = 1;
    GetExitCodeThread(driver, &typed);
    CloseHandle(driver);
    EXPECT_EQ(typed, 0u) << "the settings dialog did not open to set the wait interval";
}

std::wstring BesideTheDll(const wchar_t *name)
{
    std::wstring path = g_dll_path;
    size_t slash = path.find_last_of(L"\\/");
    // Keeps the separator: "C:\a\nubrik.dll" is cut to "C:\a\". A path without one leaves just
    // name, relative to the current directory.
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + name;
}

DWORD RunInFreshProcess(const char *test_name)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::string name = test_name;
    // The quotes keep paths with spaces whole. The test name is widened char by char, which suits
    // ASCII names.
    std::wstring command = L"\"" + std::wstring(self) + L"\" \"--dll=" + g_dll_path +
                           L"\" --gtest_filter=" + std::wstring(name.begin(), name.end()) +
                           L" --fresh-process";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer.
    if (!CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return DWORD(-1);
    CloseHandle(info.hThread);
    // Remains when the child outlasts 60 seconds and is terminated, which tells that apart from
    // the -1 of a child that never started.
    DWORD code = DWORD(-2);
    if (WaitForSingleObject(info.hProcess, 3 * kDeadlineMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(info.hProcess, &code);
    else
        TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hProcess);
    return code;
}

std::string Show(const std::wstring &text)
{
    std::string out = "\"";
    for (wchar_t u : text) {
        if (u == L'\r')
            out += "\\r";
        else if (u == L'\n')
            out += "\\n";
        else if (u >= 0x20 && u < 0x7F)
            out += char(u);
        else {
            char hex[16];
            snprintf(hex, sizeof hex, "\\u%04X", unsigned(u));
            out += hex;
        }
    }
    return out + "\"";
}

void StartWithInterval(HostRecord *record, int milliseconds)
{
    g_api.Init(record);
    SetWaitInterval(milliseconds);
    EXPECT_EQ(Settle(record, L"sync"), L"sync");
}

ClipboardHolder::ClipboardHolder(int hold_ms)
{
    static int serial = 0;
    std::wstring name = L"nubrik-holder-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(serial++);
    // The objects exist before the process starts, so it can open them by name. ready and quit are
    // manual-reset and stay signalled once set.
    ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str());
    quit = CreateEventW(nullptr, TRUE, FALSE, (name + L"-quit").c_str());
    // These three reset themselves: one wait uses up one signal, so each Hold and WaitReleased
    // needs a new one.
    go = CreateEventW(nullptr, FALSE, FALSE, (name + L"-go").c_str());
    held = CreateEventW(nullptr, FALSE, FALSE, (name + L"-held").c_str());
    released = CreateEventW(nullptr, FALSE, FALSE, (name + L"-released").c_str());
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                 (name + L"-held-ms").c_str());
    if (mapping != nullptr)
        held_ms = static_cast<volatile LONG *>(
            MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program = self;
    program = program.substr(0, program.find_last_of(L'\\') + 1) + L"nubrik_clipboard_holder.exe";
    std::wstring command = L"\"" + program + L"\" " + name + L" " + std::to_wstring(hold_ms);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (held_ms != nullptr && CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE,
                                             0, nullptr, nullptr, &startup, &info)) {
        process = info.hProcess;
        CloseHandle(info.hThread);
        // Waiting on the process too ends the wait at once if the holder exits early; only the
        // ready event, at index 0, sets started.
        HANDLE either[2] = {ready, process};
        started = WaitForMultipleObjects(2, either, FALSE, kDeadlineMs) == WAIT_OBJECT_0;
    }
}

ClipboardHolder::~ClipboardHolder()
{
    // The holder is asked to quit and given the deadline to do so before it is terminated.
    SetEvent(quit);
    if (process != nullptr) {
        if (WaitForSingleObject(process, kDeadlineMs) != WAIT_OBJECT_0)
            TerminateProcess(process, 1);
        CloseHandle(process);
    }
    if (held_ms != nullptr)
        UnmapViewOfFile(const_cast<LONG *>(held_ms));
    for (HANDLE h : {ready, quit, go, held, released, mapping})
        if (h != nullptr)
            CloseHandle(h);
}

HANDLE StartProgram(const std::wstring &program, const std::wstring &args, HANDLE in, HANDLE out,
                    HANDLE err)
{
    std::wstring command = L"\"" + program + L"\" " + args;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

int WaitExitCode(HANDLE process)
{
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(process, 2 * kDeadlineMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    else
        TerminateProcess(process, 1);
    CloseHandle(process);
    return int(code);
}

std::string ReadToEnd(HANDLE pipe)
{
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

Ran RunThroughPipes(const std::wstring &program, const std::wstring &args, const std::string &input)
{
    Ran ran;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0))
        return ran;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0))
        return ran;
    if (!CreatePipe(&err_read, &err_write, &inherit, 0))
        return ran;
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE process = StartProgram(program, args, in_read, out_write, err_write);
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    DWORD written = 0;
    WriteFile(in_write, input.data(), DWORD(input.size()), &written, nullptr);
    CloseHandle(in_write);
    if (process != nullptr) {
        ran.out = ReadToEnd(out_read);
        ran.err = ReadToEnd(err_read);
        ran.code = WaitExitCode(process);
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    return ran;
}

std::vector<std::wstring> ConsoleLines(HANDLE console)
{
    std::vector<std::wstring> lines;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info))
        return lines;
    std::vector<wchar_t> cells(size_t(info.dwSize.X));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; y++) {
        DWORD got = 0;
        COORD at = {0, y};
        ReadConsoleOutputCharacterW(console, cells.data(), DWORD(cells.size()), at, &got);
        std::wstring line(cells.data(), got);
        line.erase(line.find_last_not_of(L' ') + 1);
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// The viewer's side of the DBWIN protocol: OutputDebugString waits for
// DBWIN_BUFFER_READY, writes its process id and text into DBWIN_BUFFER and
// sets DBWIN_DATA_READY; the viewer reads it and sets the first event again.
static DWORD WINAPI ReadDebugOutput(void *context)
{
    DebugOutput *output = static_cast<DebugOutput *>(context);
    SetEvent(output->buffer_ready);
    while (InterlockedCompareExchange(&output->stop, 0, 0) == 0) {
        if (WaitForSingleObject(output->data_ready, 50) != WAIT_OBJECT_0)
            continue;
        DWORD process = *reinterpret_cast<const DWORD *>(output->view);
        if (process == GetCurrentProcessId()) {
            EnterCriticalSection(&output->lock);
            output->text.append(output->view + 4, strnlen(output->view + 4, 4096 - 4));
            LeaveCriticalSection(&output->lock);
        }
        SetEvent(output->buffer_ready);
    }
    return 0;
}

DebugOutput::DebugOutput()
{
    InitializeCriticalSection(&lock);
    buffer_ready = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    data_ready = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                 L"DBWIN_BUFFER");
    if (mapping != nullptr)
        view = static_cast<const char *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096));
    if (buffer_ready != nullptr && data_ready != nullptr && view != nullptr)
        thread = CreateThread(nullptr, 0, ReadDebugOutput, this, 0, nullptr);
}

DebugOutput::~DebugOutput()
{
    InterlockedExchange(&stop, 1);
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (view != nullptr)
        UnmapViewOfFile(view);
    for (HANDLE h : {mapping, data_ready, buffer_ready})
        if (h != nullptr)
            CloseHandle(h);
    DeleteCriticalSection(&lock);
}

std::string DebugOutput::Text()
{
    EnterCriticalSection(&lock);
    std::string copy = text;
    LeaveCriticalSection(&lock);
    return copy;
}

bool DebugOutput::WaitFor(const std::string &part, int timeout_ms)
{
    for (int waited = 0;; waited += 20) {
        if (Text().find(part) != std::string::npos)
            return true;
        if (waited >= timeout_ms)
            return false;
        Sleep(20);
    }
}

std::wstring WithCrLf(const std::wstring &text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\n')
            out += L'\r';
        out += c;
    }
    return out;
}
