// nubrik-check.exe, which the release zip ships, run as its users run it:
// UTF-8 through pipes (a nubrik.cfg as the Edit button writes it, texts in,
// what the clipboard would receive out, the exit status), and Unicode typed
// into a console and shown there whatever the console's code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wine_test.h"

namespace {

// The tool in the current directory with the given arguments and standard
// handles. Null when it did not start.
HANDLE StartTool(const std::wstring &args, HANDLE in, HANDLE out, HANDLE err)
{
    std::wstring tool = BesideTheDll(L"nubrik-check.exe");
    std::wstring command = L"\"" + tool + L"\" " + args;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(tool.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

// The exit code once the tool has ended; -1 when it did not end in time.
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

struct Ran {
    int code = -1;
    std::string out, err;
};

std::string ReadToEnd(HANDLE pipe)
{
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

// Runs the tool with input on a pipe to its standard input and its
// standard output and error on pipes of their own.
Ran RunThroughPipes(const std::wstring &args, const std::string &input)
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
    HANDLE process = StartTool(args, in_read, out_write, err_write);
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    DWORD written = 0;
    // The input is small: the pipe's buffer takes it whole.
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

TEST(CheckTool, PipeRoundTripInUtf8)
{
    TempDirectory dir;
    // As the settings' Edit button writes it: UTF-16 LE with the header.
    WriteFileBytes(dir.path + L"\\nubrik.cfg",
                   LittleEndian(StripListHeader() + L"<c1>\r\n;nubrik: repeated-texts\r\n"));
    WriteFileBytes(dir.path + L"\\other.cfg", Utf8(L"Aiko\n"));
    WriteFileBytes(dir.path + L"\\bad.cfg",
                   Utf8(L";nubrik: remove /<[^>]+>/\n;nubrik: remove /(/\n"));
    const struct {
        const char *what;
        std::wstring args;
        std::wstring input;
        std::wstring out;
        int code;
        std::wstring err; // a part of standard error
    } cases[] = {
        {"the default nubrik.cfg, Japanese and a character beyond U+FFFF", L"",
         L"\u300C\u3053\u3093\u306B\u3061\u306F\u300D<c1>Aiko \\\n\U0001F600\u300C\n",
         L"\u3053\u3093\u306B\u3061\u306F\\r\\nAiko \\\\\n\U0001F600\\r\\n\n", 0,
         L"nubrik.cfg: 1 string, 1 switch, 0 rules, 0 errors"},
        {"--escapes, a pair written as two \\u", L"--escapes", L"\\u300Ca\\uD83D\\uDE00\\nb\n",
         L"a\U0001F600\\nb\n", 0, L""},
        {"--cfg and a file of texts", L"--cfg other.cfg texts.txt", L"",
         L"\u3053\u3093\u306B\u3061\u306F\\r\\n<c1>\n", 0,
         L"other.cfg: 1 string, 0 switches, 0 rules, 0 errors"},
        {"a --cfg file that cannot be read", L"--cfg missing.cfg", L"a\n", L"", 2,
         L"cannot read missing.cfg"},
        {"a rule line that is an error: exit status 1, the texts cleaned all the same",
         L"--cfg bad.cfg", L"<b>a</b>\n", L"a\n", 1, L"line 2: missing closing parenthesis"},
    };
    WriteFileBytes(dir.path + L"\\texts.txt",
                   Utf8(L"\u3053\u3093\u306B\u3061\u306F\u300CAiko<c1>\n"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Ran ran = RunThroughPipes(c.args, Utf8(c.input));
        EXPECT_EQ(ran.code, c.code) << "standard error: " << ran.err;
        EXPECT_EQ(ran.out, Utf8(c.out));
        EXPECT_NE(ran.err.find(Utf8(c.err)), std::string::npos)
            << "standard error lacks " << Utf8(c.err) << "; it holds: " << ran.err;
    }
}

// The console's lines, without the blanks that fill each to its width.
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

// Types text into the console's input as key presses.
bool Type(HANDLE input, const std::wstring &text)
{
    std::vector<INPUT_RECORD> records;
    for (wchar_t c : text) {
        INPUT_RECORD r = {};
        r.EventType = KEY_EVENT;
        r.Event.KeyEvent.bKeyDown = TRUE;
        r.Event.KeyEvent.wRepeatCount = 1;
        r.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
        r.Event.KeyEvent.uChar.UnicodeChar = c;
        records.push_back(r);
        r.Event.KeyEvent.bKeyDown = FALSE;
        records.push_back(r);
    }
    DWORD written = 0;
    return WriteConsoleInputW(input, records.data(), DWORD(records.size()), &written) &&
           written == records.size();
}

// The tool reads lines typed into a console of this process's own and
// writes into it, made in a fresh process so that the suite's own output
// stays where it is. Ctrl+Z on a line of its own ends the input.
TEST(CheckTool, ReadsAndWritesUnicodeOnAConsole)
{
    if (!g_fresh_process) {
        EXPECT_EQ(RunInFreshProcess("CheckTool.ReadsAndWritesUnicodeOnAConsole"), 0)
            << "the fresh process failed (its output is above)";
        return;
    }
    TempDirectory dir;
    WriteFileBytes(dir.path + L"\\nubrik.cfg", Utf8(L"<c1>\n"));
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << "no console could be made";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr);
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
    ASSERT_NE(input, INVALID_HANDLE_VALUE);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
    const std::wstring typed = L"\u300C\u3053\u3093\u306B\u3061\u306F\u300D<c1>Aiko";
    ASSERT_TRUE(Type(input, typed + L"\r\x1A\r")) << "the keys could not be typed";
    HANDLE process = StartTool(L"", input, console, nothing);
    ASSERT_NE(process, nullptr) << "the tool did not start";
    EXPECT_EQ(WaitExitCode(process), 0) << "the tool did not end, or failed";
    CloseHandle(nothing);

    std::vector<std::wstring> lines = ConsoleLines(console);
    CloseHandle(console);
    CloseHandle(input);
    FreeConsole();
    std::string shown;
    for (const std::wstring &line : lines)
        shown += Show(line) + "\n";
    // The console echoes what was typed; the tool's line follows it.
    const std::wstring expected = L"\u3053\u3093\u306B\u3061\u306F\\r\\nAiko";
    bool found = false;
    for (size_t i = 0; i + 1 < lines.size(); i++)
        found = found || (lines[i] == typed && lines[i + 1] == expected);
    EXPECT_TRUE(found) << "the console lacks the typed line and " << Show(expected)
                       << " below it; it holds:\n"
                       << shown;
}

} // namespace
