// nubrik-demo: a small host that loads nubrik.dll as a text-hooking host
// does, hands it pieces of text and prints every text that lands on the
// clipboard.
//
//   nubrik-demo.exe [--linger MS] PATH\nubrik.dll [INPUT]
//
// INPUT (UTF-8, standard input when absent) holds one piece a line. A line
// "#wait MS" pauses for MS milliseconds, "#settings" opens the plug-in's
// settings dialog, and any other line starting with "#" is a comment.
// Within a piece, \uXXXX stands for that UTF-16 unit and \\ for a backslash.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "tools/plugin_host.h"

static std::atomic<bool> g_watching{true};
static std::atomic<int> g_landed{0};

static void PrintUtf8(const std::wstring &text)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], bytes, nullptr,
                        nullptr);
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
}

// Shows CR and LF, so the user sees exactly what the clipboard holds.
static std::wstring Visible(const std::wstring &text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\r')
            out += L"\\r";
        else if (c == L'\n')
            out += L"\\n";
        else
            out += c;
    }
    return out;
}

static DWORD WINAPI WatchClipboard(LPVOID)
{
    DWORD seen = GetClipboardSequenceNumber();
    while (g_watching.load()) {
        Sleep(10);
        DWORD now = GetClipboardSequenceNumber();
        if (now == seen)
            continue;
        seen = now;
        g_landed.fetch_add(1);
        PrintUtf8(L"clipboard: \"" + Visible(ReadClipboardText()) + L"\"\n");
    }
    return 0;
}

static std::wstring Utf8ToWide(const std::string &text)
{
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], units);
    return out;
}

static std::wstring Unescape(const std::wstring &line)
{
    std::wstring out;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == L'\\' && i + 1 < line.size() && line[i + 1] == L'\\') {
            out += L'\\';
            i++;
        } else if (line[i] == L'\\' && i + 5 < line.size() && line[i + 1] == L'u') {
            wchar_t hex[5] = {line[i + 2], line[i + 3], line[i + 4], line[i + 5], 0};
            wchar_t *end = nullptr;
            unsigned long unit = wcstoul(hex, &end, 16);
            if (end == hex + 4) {
                out += wchar_t(unit);
                i += 5;
            } else {
                out += line[i];
            }
        } else {
            out += line[i];
        }
    }
    return out;
}

static int Usage()
{
    fprintf(stderr, "usage: nubrik-demo.exe [--linger MS] PATH\\nubrik.dll [INPUT]\n");
    return 2;
}

int wmain(int argc, wchar_t **argv)
{
    int linger_ms = 2500;
    int arg = 1;
    if (arg + 1 < argc && wcscmp(argv[arg], L"--linger") == 0) {
        linger_ms = _wtoi(argv[arg + 1]);
        arg += 2;
    }
    if (arg >= argc || argc - arg > 2)
        return Usage();

    PluginApi api;
    std::wstring dll = HostPathFromArgument(argv[arg]);
    if (!LoadPlugin(dll, &api)) {
        PrintUtf8(L"cannot load " + dll + L" with its five exports\n");
        return 1;
    }

    FILE *input = stdin;
    if (arg + 1 < argc) {
        input = _wfopen(HostPathFromArgument(argv[arg + 1]).c_str(), L"rb");
        if (input == nullptr) {
            PrintUtf8(std::wstring(L"cannot open ") + argv[arg + 1] + L"\n");
            return 1;
        }
    }

    HostRecord record = {0xFFFFFFFF, nullptr, 0};
    api.Init(&record);
    HANDLE watcher = CreateThread(nullptr, 0, WatchClipboard, nullptr, 0, nullptr);

    char raw[8192];
    while (fgets(raw, sizeof raw, input) != nullptr) {
        std::string line(raw);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.rfind("#wait", 0) == 0) {
            Sleep(DWORD(atoi(line.c_str() + 5)));
        } else if (line == "#settings") {
            PrintUtf8(L"settings dialog open\n");
            api.Setting(0);
            PrintUtf8(L"settings dialog closed\n");
        } else if (!line.empty() && line[0] == '#') {
            continue;
        } else {
            std::wstring piece = Unescape(Utf8ToWide(line));
            PrintUtf8(L"piece:     \"" + Visible(piece) + L"\"\n");
            api.Translate(&record, piece.c_str(), int(piece.size()));
        }
    }
    if (input != stdin)
        fclose(input);

    // Let the last text settle before the instance ends.
    Sleep(DWORD(linger_ms));
    api.Destroy(&record);
    g_watching.store(false);
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
    PrintUtf8(L"texts that landed on the clipboard: " + std::to_wstring(g_landed.load()) + L"\n");
    return 0;
}
