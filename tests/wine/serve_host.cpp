// A host for the WebSocket tests: loads nubrik.dll by path and runs one
// command a line from standard input, answering each with one line on
// standard output, so that a test on the Linux side (tests/wine/serve_test.py)
// drives the plug-in while its own clients talk to the server.
//
//   cfg LINE|LINE|...  writes nubrik.cfg (UTF-16 LE with its header) in the
//                      current directory; | separates the lines
//   init / destroy     ZunTransInit on a new record / ZunTransDestroy on the
//                      newest one
//   reload             an Init and a Destroy of an extra instance: the list
//                      is cleared, and the worker loads it again
//   load               the settings dialog's Load button
//   interval MS        the settings dialog's wait interval, confirmed by OK
//   status             the text of the dialog's WebSocket line
//   text UTF8          hands the text, answers once it reached the clipboard
//                      (with its time in QueryPerformanceCounter ticks)
//   hand UTF8          hands the text and answers at once
//   clip / putclip UTF8  the clipboard's text and sequence number / a write
//   quit
// Every answer starts with "ok" or "error".
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/plugin_host.h"

namespace {

PluginApi g_api;
std::vector<HostRecord *> g_records;

std::wstring Wide(const std::string &utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring text(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &text[0], n);
    return text;
}

std::string Narrow(const std::wstring &text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string bytes(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], n, nullptr,
                            nullptr);
    return bytes;
}

// Line breaks shown as \r and \n, so that an answer stays one line.
std::string OneLine(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

void Answer(const std::string &line)
{
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void WriteCfg(const std::string &spec)
{
    std::wstring text = L"\uFEFF; nubrik.cfg of a test\r\n";
    std::wstring lines = Wide(spec);
    for (wchar_t c : lines)
        text += c == L'|' ? std::wstring(L"\r\n") : std::wstring(1, c);
    text += L"\r\n";
    HANDLE file = CreateFileW(L"nubrik.cfg", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), DWORD(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
}

std::wstring ClipboardText()
{
    std::wstring text;
    for (int attempt = 0; attempt < 200 && !OpenClipboard(nullptr); attempt++)
        Sleep(10);
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data != nullptr) {
        const wchar_t *units = static_cast<const wchar_t *>(GlobalLock(data));
        if (units != nullptr)
            text = units;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

void PutClipboard(const std::wstring &text)
{
    for (int attempt = 0; attempt < 200 && !OpenClipboard(nullptr); attempt++)
        Sleep(10);
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    void *data = GlobalLock(block);
    memcpy(data, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    if (SetClipboardData(CF_UNICODETEXT, block) == nullptr)
        GlobalFree(block);
    CloseClipboard();
}

// What the second thread does with the settings dialog.
struct DialogJob {
    int press;          // a button to press first, 0 for none
    std::wstring field; // typed into the interval field first, when not empty
    int status_wait_ms; // how long the WebSocket line may take to change
    std::wstring status;
};

DWORD WINAPI DriveDialog(LPVOID argument)
{
    DialogJob *job = static_cast<DialogJob *>(argument);
    HWND dialog = FindSettingsDialog(20000);
    if (dialog == nullptr)
        return 1;
    if (!job->field.empty())
        SetDlgItemTextW(dialog, 1003, job->field.c_str());
    wchar_t before[256] = {};
    GetDlgItemTextW(dialog, 1005, before, 256);
    if (job->press == 1002)
        SendMessageW(dialog, WM_COMMAND, 1002, 0);
    // The line is refreshed on a timer; wait for it to settle on a value
    // other than a starting server's.
    wchar_t text[256] = {};
    for (int waited = 0; waited <= job->status_wait_ms; waited += 50) {
        GetDlgItemTextW(dialog, 1005, text, 256);
        if (wcsstr(text, L"in use") != nullptr || wcsstr(text, L"off") != nullptr ||
            wcsstr(text, L"clients") != nullptr)
            break;
        Sleep(50);
    }
    job->status = text;
    PostMessageW(dialog, WM_COMMAND, job->field.empty() ? IDCANCEL : IDOK, 0);
    return 0;
}

std::wstring RunDialog(DialogJob job)
{
    HANDLE driver = CreateThread(nullptr, 0, DriveDialog, &job, 0, nullptr);
    g_api.Setting(0);
    WaitForSingleObject(driver, INFINITE);
    CloseHandle(driver);
    return job.status;
}

double Seconds(LARGE_INTEGER ticks)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(ticks.QuadPart) / double(frequency.QuadPart);
}

void Run(const std::string &command, const std::string &argument)
{
    if (command == "cfg") {
        WriteCfg(argument);
        Answer("ok");
    } else if (command == "init") {
        HostRecord *record = new HostRecord();
        g_api.Init(record);
        g_records.push_back(record);
        Answer("ok " + std::to_string(g_records.size()));
    } else if (command == "destroy") {
        if (g_records.empty())
            return Answer("error no instance");
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        g_api.Destroy(g_records.back());
        QueryPerformanceCounter(&end);
        delete g_records.back();
        g_records.pop_back();
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.6f", Seconds(end) - Seconds(start));
        Answer(std::string("ok ") + seconds);
    } else if (command == "reload") {
        HostRecord extra = {};
        g_api.Init(&extra);
        g_api.Destroy(&extra);
        Answer("ok");
    } else if (command == "load") {
        Answer("ok " + OneLine(Narrow(RunDialog({1002, L"", 10000, L""}))));
    } else if (command == "interval") {
        RunDialog({0, Wide(argument), 0, L""});
        // The worker's sleep under way when it was set is not shortened:
        // it ends within the old interval (at most the default second).
        Sleep(1200);
        Answer("ok");
    } else if (command == "status") {
        Answer("ok " + OneLine(Narrow(RunDialog({0, L"", 10000, L""}))));
    } else if (command == "text" || command == "hand") {
        if (g_records.empty())
            return Answer("error no instance");
        std::wstring text = Wide(argument);
        DWORD seen = GetClipboardSequenceNumber();
        LARGE_INTEGER handed;
        QueryPerformanceCounter(&handed);
        g_api.Translate(g_records.back(), text.c_str(), int(text.size()));
        if (command == "hand")
            return Answer("ok");
        for (int waited = 0; GetClipboardSequenceNumber() == seen; waited++) {
            if (waited > 20000)
                return Answer("error nothing reached the clipboard");
            Sleep(1);
        }
        LARGE_INTEGER written;
        QueryPerformanceCounter(&written);
        char times[64];
        snprintf(times, sizeof times, "%.6f %.6f", Seconds(handed), Seconds(written));
        Answer(std::string("ok ") + times);
    } else if (command == "clip") {
        Answer("ok " + std::to_string(GetClipboardSequenceNumber()) + " " +
               OneLine(Narrow(ClipboardText())));
    } else if (command == "putclip") {
        PutClipboard(Wide(argument));
        Answer("ok " + std::to_string(GetClipboardSequenceNumber()));
    } else if (command == "now") {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.6f", Seconds(now));
        Answer(std::string("ok ") + seconds);
    } else {
        Answer("error unknown command " + command);
    }
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2 || !LoadPlugin(HostPathFromArgument(argv[1]), &g_api)) {
        fprintf(stderr, "usage: nubrik_serve_host PATH\\nubrik.dll\n");
        return 2;
    }
    Answer("ok ready");
    char buffer[65536];
    while (fgets(buffer, sizeof buffer, stdin) != nullptr) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        size_t space = line.find(' ');
        std::string command = line.substr(0, space);
        std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "quit")
            break;
        Run(command, argument);
    }
    while (!g_records.empty()) {
        g_api.Destroy(g_records.back());
        delete g_records.back();
        g_records.pop_back();
    }
    Answer("ok bye");
    return 0;
}
