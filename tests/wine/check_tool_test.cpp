// nubrik-check.exe, which the release zip ships, run as its users run it:
// UTF-8 through pipes (a nubrik.cfg as the Edit button writes it, texts in,
// what the clipboard would receive out, the exit status) with CR LF line
// ends out, to a file too; texts saved by Notepad as "Unicode"; --help and
// /?; and Unicode typed into a console and shown there whatever the
// console's code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wine_test.h"

namespace {

// The tool, beside the DLL as in the release zip, run in the current
// directory with input on its standard input.
Ran RunTool(const std::wstring &args, const std::string &input)
{
    return RunThroughPipes(BesideTheDll(L"nubrik-check.exe"), args, input);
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
        Ran ran = RunTool(c.args, Utf8(c.input));
        EXPECT_EQ(ran.code, c.code) << "standard error: " << ran.err;
        EXPECT_EQ(ran.out, Utf8(WithCrLf(c.out)));
        EXPECT_NE(ran.err.find(Utf8(c.err)), std::string::npos)
            << "standard error lacks " << Utf8(c.err) << "; it holds: " << ran.err;
    }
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
    HANDLE process = StartProgram(BesideTheDll(L"nubrik-check.exe"), L"", input, console, nothing);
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

// Output to a file is CR LF throughout, as Notepad reads it, and texts in
// UTF-16 with their byte order mark read as UTF-8 does.
TEST(CheckTool, WritesCrLfToAFileAndReadsUtf16Texts)
{
    TempDirectory dir;
    WriteFileBytes(dir.path + L"\\nubrik.cfg", Utf8(L"<c1>\n"));
    const std::wstring texts = L"a<c1>\u300Cb\U0001F600\r\nc\r\n";
    const std::string out = Utf8(L"a\\r\\nb\U0001F600\r\nc\r\n");
    const struct {
        const char *what;
        std::string bytes;
    } files[] = {
        {"UTF-8", Utf8(texts)},
        {"UTF-16 LE, as Notepad's \"Unicode\"", LittleEndian(L"\xFEFF" + texts)},
        {"UTF-16 BE", BigEndian(L"\xFEFF" + texts)},
    };
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    for (const auto &file : files) {
        SCOPED_TRACE(file.what);
        WriteFileBytes(dir.path + L"\\texts.txt", file.bytes);
        HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
        HANDLE result = CreateFileW((dir.path + L"\\result.txt").c_str(), GENERIC_WRITE, 0,
                                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE errors = CreateFileW((dir.path + L"\\errors.txt").c_str(), GENERIC_WRITE, 0,
                                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(result, INVALID_HANDLE_VALUE);
        ASSERT_NE(errors, INVALID_HANDLE_VALUE);
        HANDLE process = StartProgram(BesideTheDll(L"nubrik-check.exe"), L"texts.txt", in, result,
                                      errors);
        CloseHandle(in);
        CloseHandle(result);
        CloseHandle(errors);
        ASSERT_NE(process, nullptr) << "the tool did not start";
        EXPECT_EQ(WaitExitCode(process), 0);
        EXPECT_EQ(ReadFileBytes(dir.path + L"\\result.txt"), out);
        EXPECT_EQ(ReadFileBytes(dir.path + L"\\errors.txt"),
                  "nubrik.cfg: 1 string, 0 switches, 0 rules, 0 errors\r\n");
    }
}

// --help and /? print the usage, CR LF, and exit with 0; a missing
// nubrik.cfg is named with the full path of the folder searched.
TEST(CheckTool, HelpAndTheFolderSearched)
{
    TempDirectory dir;
    for (const wchar_t *help : {L"--help", L"/?"}) {
        SCOPED_TRACE(Show(help));
        Ran ran = RunTool(help, "");
        EXPECT_EQ(ran.code, 0);
        EXPECT_EQ(ran.out.rfind("usage: nubrik-check [--cfg FILE] [--escapes] [TEXTS]\r\n", 0), 0u)
            << ran.out;
        EXPECT_NE(ran.out.find("folder that holds nubrik.cfg"), std::string::npos) << ran.out;
        EXPECT_EQ(ran.out.find("\n\n"), std::string::npos) << "an LF without its CR";
        EXPECT_EQ(ran.err, "");
    }
    Ran ran = RunTool(L"", "a\n");
    EXPECT_EQ(ran.code, 0);
    EXPECT_NE(ran.err.find(Utf8(L"nubrik.cfg: none in " + dir.path + L"\\, read as an empty list")),
              std::string::npos)
        << ran.err;
}

} // namespace
