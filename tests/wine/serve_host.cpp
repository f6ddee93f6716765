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
//   bench TEXTS CLIENTS  connects CLIENTS WebSocket clients of its own to
//                      the server (websocket 6677), hands TEXTS texts one at
//                      a time, and prints the median and 95th percentile of
//                      the time from each hand-over to the frame at the
//                      first client and to the clipboard write, and how far
//                      the frame came before the write
//   mem                the bytes in use on the process's heaps, and its
//                      private bytes
//   quit
// Every answer starts with "ok" or "error".
#include <winsock2.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "resources/resource.h"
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

void WriteCfg(const std::string &cfg_lines)
{
    std::wstring text = L"\uFEFF; nubrik.cfg of a test\r\n";
    std::wstring lines = Wide(cfg_lines);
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
        SetDlgItemTextW(dialog, IDC_WAIT_MS, job->field.c_str());
    wchar_t before[256] = {};
    GetDlgItemTextW(dialog, IDC_SERVE_STATUS, before, 256);
    if (job->press == IDC_LOAD_CFG)
        SendMessageW(dialog, WM_COMMAND, IDC_LOAD_CFG, 0);
    // The line is refreshed on a timer; wait for it to settle on a value
    // other than a starting server's.
    wchar_t text[256] = {};
    for (int waited = 0; waited <= job->status_wait_ms; waited += 50) {
        GetDlgItemTextW(dialog, IDC_SERVE_STATUS, text, 256);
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

// ---- the latency bench: clients of this process's own ----

struct BenchClients {
    std::vector<SOCKET> sockets;
    std::vector<std::string> pending;   // bytes read and not yet a whole frame
    std::atomic<long> frames{0};        // whole frames at the first client
    std::atomic<long long> first_at{0}; // QueryPerformanceCounter at its last frame
    std::atomic<long> all{0};           // whole frames at every client together
    std::atomic<bool> stop{false};
};

SOCKET BenchConnect()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(6677);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return INVALID_SOCKET;
    const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n";
    send(s, request, int(sizeof request - 1), 0);
    std::string head;
    char c;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (recv(s, &c, 1, 0) != 1)
            return INVALID_SOCKET;
        head += c;
    }
    return head.rfind("HTTP/1.1 101", 0) == 0 ? s : INVALID_SOCKET;
}

DWORD WINAPI BenchRead(LPVOID argument)
{
    BenchClients *b = static_cast<BenchClients *>(argument);
    char buffer[65536];
    while (!b->stop.load()) {
        fd_set readable;
        FD_ZERO(&readable);
        for (SOCKET s : b->sockets)
            FD_SET(s, &readable);
        timeval timeout = {0, 20000};
        if (select(0, &readable, nullptr, nullptr, &timeout) <= 0)
            continue;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        for (size_t i = 0; i < b->sockets.size(); i++) {
            if (!FD_ISSET(b->sockets[i], &readable))
                continue;
            int got = recv(b->sockets[i], buffer, sizeof buffer, 0);
            if (got <= 0)
                continue;
            std::string &p = b->pending[i];
            p.append(buffer, size_t(got));
            for (;;) {
                if (p.size() < 2)
                    break;
                size_t n = size_t(p[1] & 0x7F);
                size_t header = 2;
                if (n == 126) {
                    if (p.size() < 4)
                        break;
                    n = size_t((unsigned char)p[2]) << 8 | (unsigned char)p[3];
                    header = 4;
                }
                if (p.size() < header + n)
                    break;
                p.erase(0, header + n);
                if (i == 0) {
                    b->first_at.store(now.QuadPart);
                    b->frames.fetch_add(1);
                }
                b->all.fetch_add(1); // last: the main thread reads the others after it
            }
        }
    }
    return 0;
}

std::string Percentiles(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    char text[64];
    snprintf(text, sizeof text, "median %.2f ms, p95 %.2f ms", values[values.size() / 2] * 1000,
             values[values.size() * 95 / 100] * 1000);
    return text;
}

void Bench(const std::string &argument)
{
    int texts = atoi(argument.c_str());
    int clients = atoi(argument.substr(argument.find(' ') + 1).c_str());
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    BenchClients b;
    for (int i = 0; i < clients; i++) {
        SOCKET s = BenchConnect();
        if (s == INVALID_SOCKET)
            return Answer("error a client could not connect");
        b.sockets.push_back(s);
        b.pending.emplace_back();
    }
    HANDLE reader = CreateThread(nullptr, 0, BenchRead, &b, 0, nullptr);
    std::vector<double> to_frame, to_clipboard, lead;
    std::string failure;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; i < texts; i++) {
        std::wstring text = L"\u300C" + std::to_wstring(i) +
                            L"\u756A\u76EE\u306E\u53F0\u8A5E\u3001\u3053\u3053\u307E\u3067\u300D";
        long frames = b.frames.load();
        long all = b.all.load();
        DWORD seen = GetClipboardSequenceNumber();
        LARGE_INTEGER handed;
        QueryPerformanceCounter(&handed);
        g_api.Translate(g_records.back(), text.c_str(), int(text.size()));
        LARGE_INTEGER written = {};
        DWORD deadline = GetTickCount() + 20000;
        while (GetTickCount() - deadline > 0x80000000u) { // until the deadline passes
            if (written.QuadPart == 0 && GetClipboardSequenceNumber() != seen)
                QueryPerformanceCounter(&written);
            if (written.QuadPart != 0 && b.all.load() >= all + clients)
                break;
            Sleep(0);
        }
        if (b.frames.load() != frames + 1 || b.all.load() != all + clients ||
            written.QuadPart == 0) {
            failure = "error text " + std::to_string(i) + ": " +
                      std::to_string(b.frames.load() - frames) + " frames at the first client, " +
                      std::to_string(b.all.load() - all) + " at all, written " +
                      std::to_string(written.QuadPart != 0);
            break;
        }
        double f = double(frequency.QuadPart);
        to_frame.push_back(double(b.first_at.load() - handed.QuadPart) / f);
        to_clipboard.push_back(double(written.QuadPart - handed.QuadPart) / f);
        lead.push_back(double(written.QuadPart - b.first_at.load()) / f);
    }
    b.stop.store(true);
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
    for (SOCKET s : b.sockets)
        closesocket(s);
    WSACleanup();
    if (!failure.empty())
        return Answer(failure);
    Answer("ok " + std::to_string(texts) + " texts, " + std::to_string(clients) +
           " clients; hand-over to the frame at the first client: " + Percentiles(to_frame) +
           "; to the clipboard write: " + Percentiles(to_clipboard) +
           "; the frame before the write by: " + Percentiles(lead));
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
        Answer("ok " + OneLine(Narrow(RunDialog({IDC_LOAD_CFG, L"", 10000, L""}))));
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
        // Wine moves the number on twice for one write (at the empty and at
        // the close): the answer waits for the second, so that the next
        // command's starting number is not caught between them.
        for (DWORD now = GetClipboardSequenceNumber();; now = GetClipboardSequenceNumber()) {
            Sleep(10);
            if (GetClipboardSequenceNumber() == now)
                break;
        }
        char times[64];
        snprintf(times, sizeof times, "%.6f %.6f", Seconds(handed), Seconds(written));
        Answer(std::string("ok ") + times);
    } else if (command == "clip") {
        Answer("ok " + std::to_string(GetClipboardSequenceNumber()) + " " +
               OneLine(Narrow(ClipboardText())));
    } else if (command == "putclip") {
        PutClipboard(Wide(argument));
        Answer("ok " + std::to_string(GetClipboardSequenceNumber()));
    } else if (command == "mem") {
        SIZE_T in_use = 0;
        HANDLE heaps[64];
        DWORD count = GetProcessHeaps(64, heaps);
        for (DWORD i = 0; i < count && i < 64; i++) {
            if (!HeapLock(heaps[i]))
                continue;
            PROCESS_HEAP_ENTRY entry = {};
            while (HeapWalk(heaps[i], &entry))
                if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                    in_use += entry.cbData;
            HeapUnlock(heaps[i]);
        }
        PROCESS_MEMORY_COUNTERS_EX counters = {};
        counters.cb = sizeof counters;
        GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                             sizeof counters);
        Answer("ok " + std::to_string(in_use) + " " + std::to_string(counters.PrivateUsage));
    } else if (command == "bench") {
        Bench(argument);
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
