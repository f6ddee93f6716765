// nubrik-demo.exe, which the release zip ships, run as its users run it:
// its output to a pipe is UTF-8, its output to a console is the text itself
// whatever the console's code page, and a scene saved by Notepad as UTF-8
// with a byte order mark or as UTF-16 LE reads as plain UTF-8 does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wine_test.h"

namespace {

// The scene, and what the demo prints for it with no strip list. Its one
// piece settles alone, so the output does not depend on the worker's timing;
// the lines before it show that each line end is read as one.
const wchar_t kScene[] =
    L"# a comment line\n#wait 10\n\u300C\u3053\u3093\u306B\u3061\u306F\u300DAiko\n";
const wchar_t *const kPrinted[] = {
    L"piece:     \"\u300C\u3053\u3093\u306B\u3061\u306F\u300DAiko\"",
    L"clipboard: \"\u3053\u3093\u306B\u3061\u306F\\r\\nAiko\"",
    L"texts that landed on the clipboard: 1",
};

// Starts the demo on the scene file with the given standard output and
// error; its standard input is the null device. Null when it did not start.
HANDLE StartDemo(const std::wstring &scene, HANDLE out)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    HANDLE process = StartProgram(BesideTheDll(L"nubrik-demo.exe"),
                                  L"\"" + g_dll_path + L"\" \"" + scene + L"\"", nothing, out, out);
    CloseHandle(nothing);
    return process;
}

// The bytes the demo writes to a pipe.
std::string RunToPipe(const std::wstring &scene)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return "(no pipe)";
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE process = StartDemo(scene, write_end);
    CloseHandle(write_end);
    std::string bytes = process != nullptr ? ReadToEnd(read_end) : "";
    CloseHandle(read_end);
    if (process == nullptr)
        return "(the demo did not start)";
    EXPECT_NE(WaitExitCode(process), -1) << "the demo did not end";
    return bytes;
}

TEST(Demo, ThreeSceneEncodingsGiveTheSameUtf8ToAPipe)
{
    TempDirectory dir;
    const std::wstring scene = kScene;
    const struct {
        const char *what;
        std::string bytes;
    } files[] = {
        {"UTF-8 without a byte order mark, LF line ends", Utf8(scene)},
        {"UTF-8 with a byte order mark, CR LF line ends", "\xEF\xBB\xBF" + Utf8(WithCrLf(scene))},
        {"UTF-16 LE with a byte order mark, CR LF line ends",
         LittleEndian(L"\xFEFF" + WithCrLf(scene))},
    };
    std::string expected;
    for (const wchar_t *line : kPrinted)
        expected += Utf8(line) + "\n";
    for (const auto &file : files) {
        SCOPED_TRACE(file.what);
        WriteFileBytes(dir.path + L"\\scene.txt", file.bytes);
        EXPECT_EQ(RunToPipe(dir.path + L"\\scene.txt"), expected);
    }
}

// The demo writes into a console of this process's own, made in a fresh
// process so that the suite's own output stays where it is.
TEST(Demo, WritesTheTextItselfToAConsole)
{
    if (!g_fresh_process) {
        EXPECT_EQ(RunInFreshProcess("Demo.WritesTheTextItselfToAConsole"), 0)
            << "the fresh process failed (its output is above)";
        return;
    }
    TempDirectory dir;
    WriteFileBytes(dir.path + L"\\scene.txt", Utf8(kScene));
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << "no console could be made";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    HANDLE process = StartDemo(dir.path + L"\\scene.txt", console);
    ASSERT_NE(process, nullptr) << "the demo did not start";
    EXPECT_NE(WaitExitCode(process), -1) << "the demo did not end";

    std::vector<std::wstring> lines = ConsoleLines(console);
    CloseHandle(console);
    FreeConsole();
    std::string shown;
    for (const std::wstring &line : lines)
        shown += Show(line) + "\n";
    ASSERT_EQ(lines.size(), sizeof kPrinted / sizeof kPrinted[0]) << "the console holds:\n"
                                                                  << shown;
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(Show(lines[i]), Show(kPrinted[i])) << "console line " << i + 1;
}

// --help and /? print the usage and exit with 0 without loading anything.
TEST(Demo, HelpPrintsTheUsage)
{
    for (const wchar_t *help : {L"--help", L"/?"}) {
        SCOPED_TRACE(Show(help));
        Ran ran = RunThroughPipes(BesideTheDll(L"nubrik-demo.exe"), help, "");
        EXPECT_EQ(ran.code, 0);
        EXPECT_EQ(
            ran.out.rfind("usage: nubrik-demo.exe [--linger MS] PATH\\nubrik.dll [INPUT]\n", 0), 0u)
            << ran.out;
        EXPECT_NE(ran.out.find("nubrik.cfg"), std::string::npos) << ran.out;
        EXPECT_EQ(ran.err, "");
    }
}

} // namespace
