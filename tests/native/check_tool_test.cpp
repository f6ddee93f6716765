// nubrik-check, the built program, run as a user runs it: a nubrik.cfg and
// texts in, what the clipboard would receive out, and its exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

// A status of -1 also covers a stdin file that could not be written, a failed fork and an end by
// signal. None of the tests expects -1 or 127 (the child's own failure), so such a run cannot pass
// for a result of the tool.
struct Ran {
    int status = -1; // the exit status, -1 when it did not end by itself
    std::string out, err;
};

// A file that cannot be opened gives the same empty string as an empty file. Binary mode keeps the
// bytes as the tool wrote them, so CR LF and malformed UTF-8 can be compared exactly.
std::string ReadAll(const char *name)
{
    std::string bytes;
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr)
        return bytes;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, got);
    std::fclose(f);
    return bytes;
}

bool WriteFile(const char *name, const std::string &bytes)
{
    FILE *f = std::fopen(name, "wb");
    if (f == nullptr)
        return false;
    bool whole = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first in the condition so that the file is closed after a short write too. Its
    // result counts because buffered bytes may reach the disk only here.
    return std::fclose(f) == 0 && whole;
}

// Runs the tool in the current directory with input as its standard input.
Ran RunTool(const std::vector<std::string> &args, const std::string &input)
{
    Ran ran;
    if (!WriteFile("stdin.bytes", input))
        return ran;
    std::vector<char *> argv;
    // execv takes this path as it stands, without a PATH search, and would resolve a relative one
    // against the folder the test has moved to.
    std::string tool = NUBRIK_CHECK_TOOL;
    argv.push_back(&tool[0]);
    // execv wants pointers to writable characters and args is const. argv points into these
    // copies, so they must not be resized or destroyed before the call.
    std::vector<std::string> copies(args);
    for (std::string &a : copies)
        argv.push_back(&a[0]);
    // The null pointer ends the list for execv: {"--escapes"} becomes the tool's path,
    // "--escapes", null.
    argv.push_back(nullptr);
    // Everything that allocates is done before the fork; the child is left with open, dup2, execv
    // and _exit.
    pid_t child = fork();
    if (child == 0) {
        int in = open("stdin.bytes", O_RDONLY);
        // Output goes to files rather than pipes, so the parent can wait first and read afterwards
        // without the child blocking on a full pipe. O_TRUNC matters when a test runs the tool
        // twice in one folder: a shorter second output would otherwise keep the tail of the first.
        int out = open("stdout.bytes", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.bytes", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit, unlike exit, neither runs the exit handlers copied from the test process nor
        // flushes its copied stdio buffers.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        // execv returns only when it failed, so the line after it is reached just in that case.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return ran;
    // After an end by signal the status stays -1, but the output is still read below, so a failure
    // message can show what the tool wrote before it died.
    if (WIFEXITED(status))
        ran.status = WEXITSTATUS(status);
    ran.out = ReadAll("stdout.bytes");
    ran.err = ReadAll("stderr.bytes");
    return ran;
}

// Compared by value in RunCases. It differs from an empty cfg, which would still create a
// nubrik.cfg with nothing in it.
const std::string kNoFile = "(no file)";

// The cases fill this by position, so a new or moved field shifts every initializer below. Output
// and status must match exactly, standard error just in the parts named.
struct Case {
    const char *what;
    std::string cfg; // nubrik.cfg in the current folder, or kNoFile
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
    std::string err; // a part standard error must hold; lines apart may follow a |
    // (kHere stands for the current folder's full path)
};

// In Case::err: the full path of the folder the tool ran in, with its "/".
const std::string kHere = "{here}";

// A failed ASSERT returns from this function and skips the remaining cases, while a failed EXPECT
// lets them go on. ASSERT therefore guards the setup, without which the results would mean
// nothing.
void RunCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempCurrentDirectory dir;
        if (c.cfg != kNoFile)
            ASSERT_TRUE(WriteStripListFile(c.cfg));
        // These files exist in every case, whether it names them or not. The list and the text are
        // chosen to tell which list was read: "<b>" turns a<b>c<c1>d into ac<c1>d, where kList
        // would give a<b>cd.
        ASSERT_TRUE(WriteFile("other.cfg", "<b>\n"));
        ASSERT_TRUE(WriteFile("texts.txt", "a<b>c<c1>d\n"));
        // A folder can pass an fopen for reading on Linux and fail at the first read, so it tests
        // another path than a missing file does.
        ASSERT_EQ(mkdir("folder.cfg", 0755), 0);
        Ran ran = RunTool(c.args, c.input);
        EXPECT_EQ(ran.status, c.status) << "standard error:\n" << ran.err;
        EXPECT_EQ(ran.out, c.out);
        std::string err = c.err;
        // Replaces the first kHere only; a second one in the same err would stay as it is and not
        // be found.
        size_t here = err.find(kHere);
        if (here != std::string::npos)
            err.replace(here, kHere.size(), dir.path + "/");
        // Splits err at each bar: "ab|cd" gives "ab" with from going to 3, then "cd" with from
        // going to 6, one past the size, which ends the loop. Each part is searched from the start
        // of standard error, so their order is not checked.
        for (size_t from = 0; from <= err.size();) {
            size_t bar = err.find('|', from);
            std::string part = err.substr(from, bar == std::string::npos ? bar : bar - from);
            EXPECT_NE(ran.err.find(part), std::string::npos)
                << "standard error lacks \"" << part << "\"; it holds:\n"
                << ran.err;
            from = bar == std::string::npos ? err.size() + 1 : bar + 1;
        }
    }
}

// Two strings and one switch: lines that begin with a semicolon give no entry, and the last of
// them is read as a switch.
const std::string kList = "; header\n<c1>\n</c1>\n;nubrik: repeated-texts\n";
// Rules of each form, an error among them, and one that backtracks without
// end on the last text below.
const std::string kRules = ";nubrik: remove /<[^>]+>/\n"
                           ";nubrik: replace /\xE3\x80\x90(.+?)\xE3\x80\x91/$1: /\n"
                           ";nubrik: remove /(a+/\n"
                           ";nubrik: drop /^\xE2\x96\xBC$/\n"
                           ";nubrik: remove /(a+)+$/\n";

// The tool prints line breaks inside a text as escapes, so a plain LF in an expected output
// separates texts, and "\\r\\n" in the source stands for the four characters the tool prints. The
// texts of one case share state: with repeated-texts the second greeting gives an empty line and
// the third text keeps just its new part, "Hi".
TEST(CheckTool, CleansEachTextAsTheDllDoes)
{
    RunCases({
        {"the strings and switch of the default nubrik.cfg",
         kList,
         {},
         "a<c1>b</c1>\n",
         "ab\n",
         0,
         "nubrik.cfg: 2 strings, 1 switch, 0 rules, 0 errors"},
        {"break characters become CR LF, the leading ones dropped; CR, LF and backslash shown as "
         "escapes",
         kNoFile,
         {},
         "\xE3\x80\x8CHello\xE3\x80\x8D"
         "Aiko\\x\n",
         "Hello\\r\\nAiko\\\\x\n",
         0,
         "nubrik.cfg: 0 strings, 0 switches, 0 rules, 0 errors"},
        {"nothing but line breaks, and an empty text, give an empty line",
         kNoFile,
         {},
         "\xE3\x80\x8C\xE3\x80\x8D\n\nz\n",
         "\n\nz\n",
         0,
         ""},
        {"--escapes: \\r \\n \\t \\\\ \\uXXXX; a short \\u stays",
         kNoFile,
         {"--escapes"},
         "\\u300Cx\\ny\\rw\\\\z\\tq\\u12\n",
         "x\\ny\\rw\\\\z\tq\\\\u12\n",
         0,
         ""},
        {"without --escapes a backslash is itself",
         kNoFile,
         {},
         "\\u300Cx\\n\n",
         "\\\\u300Cx\\\\n\n",
         0,
         ""},
        {"repeated-texts: the texts are one sequence on one clipboard",
         kList,
         {},
         "Good morning, Aiko.\nGood morning, Aiko.\nGood morning, Aiko.\xE3\x80\x8CHi\n",
         "Good morning, Aiko.\n\nHi\n",
         0,
         ""},
        {"CR LF line ends, a byte order mark, a malformed byte and no LF at the end",
         kNoFile,
         {},
         "\xEF\xBB\xBF"
         "ab\r\nc\xFF"
         "d",
         "ab\nc\xEF\xBF\xBD"
         "d\n",
         0,
         ""},
        {"a character beyond U+FFFF in UTF-8, and as a pair of \\u escapes",
         kNoFile,
         {"--escapes"},
         "\xF0\x9F\x98\x80\\u300C\\uD83D\\uDE00\n",
         "\xF0\x9F\x98\x80\\r\\n\xF0\x9F\x98\x80\n",
         0,
         ""},
        {"rules: remove, replace, drop, and a pattern that backtracks without end; the line that "
         "is an error gives exit status 1, the texts are cleaned all the same",
         kRules,
         {},
         "<b>x</b>y\n\xE3\x80\x90"
         "Aiko\xE3\x80\x91Hi\n\xE2\x96\xBC\n" +
             std::string(60, 'a') + "b\n",
         "xy\nAiko: Hi\n\n" + std::string(60, 'a') + "b\n",
         1,
         "line 3: missing closing parenthesis at character 1 of the pattern\n|nubrik.cfg: 0 strings, 0 switches, 4 rules, "
         "1 error"},
        {"TEXTS and --cfg name the files; nubrik.cfg is then not read",
         kList,
         {"--cfg", "other.cfg", "texts.txt"},
         "ignored\n",
         "ac<c1>d\n",
         0,
         "other.cfg: 1 string, 0 switches, 0 rules, 0 errors"},
    });
}

// The last case is the contrast: a list named by --cfg must be readable, while a missing default
// nubrik.cfg ends with 0 and the text comes back unchanged.
TEST(CheckTool, ExitsWithTwoOnAFileItCannotReadOrAWrongArgument)
{
    RunCases({
        {"a --cfg file that is missing",
         kList,
         {"--cfg", "missing.cfg"},
         "a\n",
         "",
         2,
         "cannot read missing.cfg"},
        {"a --cfg that is a folder",
         kList,
         {"--cfg", "folder.cfg"},
         "a\n",
         "",
         2,
         "cannot read folder.cfg"},
        {"--cfg without a file", kList, {"--cfg"}, "a\n", "", 2, "usage:"},
        {"an unknown option", kList, {"--escape"}, "a\n", "", 2, "usage:"},
        {"two files of texts", kList, {"texts.txt", "texts.txt"}, "a\n", "", 2, "usage:"},
        {"a file of texts that is missing",
         kList,
         {"missing.txt"},
         "a\n",
         "",
         2,
         "cannot read missing.txt"},
        {"a missing default nubrik.cfg is an empty list",
         kNoFile,
         {},
         "a<c1>\n",
         "a<c1>\n",
         0,
         "nubrik.cfg: none in " + kHere + ", read as an empty list"},
    });
}

// Writes the high byte first: U+300C becomes 30 0C, and the mark U+FEFF becomes FE FF. A character
// beyond U+FFFF is two units, each swapped on its own with their order kept.
std::string BigEndian(const std::u16string &units)
{
    std::string bytes;
    for (char16_t u : units) {
        bytes.push_back(char(u >> 8));
        bytes.push_back(char(u & 0xFF));
    }
    return bytes;
}

// A long text reaches the cleanup as the DLL gathers it from a host whose
// text takes more than one wait: pieces of at most 799 units, each with the
// worker's CR LF in front, at most 1,599 units in all.
TEST(CheckTool, CleansALongTextWholeFromPiecesAsTheDllGathersThem)
{
    // Two different letters make the place where the pieces meet visible in the expected text.
    auto a = [](size_t n) { return std::string(n, 'a'); };
    auto b = [](size_t n) { return std::string(n, 'b'); };
    RunCases({
        {"799 units: one piece", kNoFile, {}, a(799) + "\n", a(799) + "\n", 0, ""},
        {"820 units: two pieces and the line break where they meet",
         kNoFile,
         {},
         a(799) + b(21) + "\n",
         a(799) + "\\r\\n" + b(21) + "\n",
         0,
         ""},
        {"1,595 units, the most two pieces hold with their line breaks",
         kNoFile,
         {},
         a(799) + b(796) + "\n",
         a(799) + "\\r\\n" + b(796) + "\n",
         0,
         ""},
        {"1,596 units: the second piece would pass 1,599, and is left out as the DLL drops it",
         kNoFile,
         {},
         a(799) + b(797) + "\n",
         a(799) + "\n",
         0,
         "line 1 of the texts: cut after 799 of its 1596 units"},
        {"2,000 units, and the next line a text of its own",
         kNoFile,
         {},
         a(799) + b(1201) + "\nz\n",
         a(799) + "\nz\n",
         0,
         "line 1 of the texts: cut after 799 of its 2000 units"},
        {"a surrogate pair at the end of the first piece goes whole into the second",
         kNoFile,
         {},
         a(798) + "\xF0\x9F\x98\x80" + b(5) + "\n",
         a(798) + "\\r\\n\xF0\x9F\x98\x80" + b(5) + "\n",
         0,
         ""},
        {"the strip list cleans both pieces of the one text; an entry cut by the line break "
         "where they meet is not found, as in the DLL",
         "<c1>\n",
         {},
         a(3) + "<c1>" + a(792) + b(3) + "<c1>\n" + a(797) + "<c1>\n",
         a(795) + "\\r\\n" + b(3) + "\n" + a(797) + "<c\\r\\n1>\n",
         0,
         ""},
    });
}

TEST(CheckTool, ReadsUtf16WithItsByteOrderMark)
{
    // One text covers an entry, a break character, a surrogate pair and both line ends, and the
    // same out must result from either byte order. The CR before the first LF belongs to the line
    // end and does not show as an escape.
    const std::u16string text = u"a<c1>\u300Cb\U0001F600\r\nc\n";
    const std::string out = "a\\r\\nb\xF0\x9F\x98\x80\nc\n";
    RunCases({
        {"UTF-16 LE, as Notepad's \"Unicode\"",
         kList,
         {},
         LittleEndian(u"\uFEFF" + text),
         out,
         0,
         ""},
        {"UTF-16 BE", kList, {}, BigEndian(u"\uFEFF" + text), out, 0, ""},
        {"an odd last byte is left out",
         kList,
         {},
         LittleEndian(u"\uFEFF" + text) + "x",
         out,
         0,
         ""},
        {"without its mark it is read as UTF-8", kList, {}, "a\n", "a\n", 0, ""},
    });
}

// Standard error names the first byte that is not UTF-8 and its line, once.
TEST(CheckTool, ReportsTheFirstByteThatIsNotUtf8Once)
{
    TempCurrentDirectory dir;
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and d is one. Three lines are malformed, so a report for each of them would show up below.
    Ran ran = RunTool({}, "ok\nc\xFF"
                          "d\n\xE3\x81\n\xFE\n");
    EXPECT_EQ(ran.status, 0);
    // The cut sequence E3 81 gives one replacement character, not one for each byte.
    EXPECT_EQ(ran.out, "ok\nc\xEF\xBF\xBD"
                       "d\n\xEF\xBF\xBD\n\xEF\xBF\xBD\n");
    const std::string report = "line 2 of the texts: byte 0xFF is not UTF-8";
    size_t at = ran.err.find(report);
    EXPECT_NE(at, std::string::npos) << ran.err;
    // The search starts behind the first report and uses just the words common to such reports, so
    // one that names another byte or line is caught too.
    EXPECT_EQ(ran.err.find("not UTF-8", at + report.size()), std::string::npos)
        << "reported more than once:\n"
        << ran.err;

    // The same E3 81 completed by 82 is valid and must not be reported.
    Ran clean = RunTool({}, "ok\n\xE3\x81\x82\n");
    EXPECT_EQ(clean.err.find("UTF-8"), std::string::npos) << clean.err;
}

// --help and /? print the usage to standard output and read nothing.
TEST(CheckTool, HelpPrintsTheUsageAndExitsWithZero)
{
    // Help wins over the other arguments: the last set names a missing --cfg file, which would
    // otherwise end with 2.
    const std::vector<std::vector<std::string>> helps = {
        {"--help"}, {"/?"}, {"--escapes", "--help"}, {"--cfg", "missing.cfg", "/?"}};
    for (const auto &args : helps) {
        SCOPED_TRACE(args.back());
        TempCurrentDirectory dir;
        Ran ran = RunTool(args, "a\n");
        EXPECT_EQ(ran.status, 0);
        // rfind with position 0 can match at the start alone, so this tests that the output begins
        // with the usage line.
        EXPECT_EQ(ran.out.rfind("usage: nubrik-check [--cfg FILE] [--escapes] [TEXTS]\n", 0), 0u)
            << ran.out;
        // The 1,595 units are the limit tested above: 1,599 less two line breaks of 2 units.
        for (const char *part :
             {"folder that holds nubrik.cfg", "--cfg FILE", "UTF-16", "1,595 units", "Exit status"})
            EXPECT_NE(ran.out.find(part), std::string::npos) << part;
        EXPECT_EQ(ran.err, "");
    }
    // After -- it is a file of texts.
    TempCurrentDirectory dir;
    // The folder has no file called --help, and a missing nubrik.cfg is no error, so the status 2
    // comes from the file of texts.
    Ran ran = RunTool({"--", "--help"}, "");
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("cannot read --help"), std::string::npos) << ran.err;
}

} // namespace
