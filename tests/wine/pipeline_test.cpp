// The pipeline and the lifecycle of the loaded DLL: text in through
// ZunTranslate, onto the real clipboard; instances, the worker, restart.
#include <gtest/gtest.h>

#include "wine_test.h"

namespace {

TEST(Pipeline, WorkedExampleLandsInA29ByteBlock)
{
    TempDirectory dir;
    HostRecord record = {0xDEADBEEF, nullptr, 0};
    EXPECT_EQ(g_api.Init(&record), 0);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.text, nullptr);

    // What the clipboard held goes, every format of it.
    PutClipboardText(L"before");
    const UINT other_format = RegisterClipboardFormatW(L"NubrikTestFormat");
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL other = GlobalAlloc(GMEM_MOVEABLE, 4);
    if (SetClipboardData(other_format, other) == nullptr)
        GlobalFree(other);
    CloseClipboard();
    ASSERT_TRUE(IsClipboardFormatAvailable(other_format));

    DWORD seen = GetClipboardSequenceNumber();
    const std::wstring piece = L"\u300CHello\u300D";
    EXPECT_EQ(g_api.Translate(&record, piece.c_str(), int(piece.size())), 0);
    ASSERT_NE(record.text, nullptr);
    EXPECT_EQ(record.text[0], 0);
    EXPECT_EQ(record.length, 0);

    std::wstring text = NextClipboardText(seen);
    EXPECT_EQ(text, L"Hello\r\n") << "clipboard holds " << Show(text);
    EXPECT_EQ(ClipboardTextBlockSize(), 29u) << "4n + 1 bytes for n = 7";
    EXPECT_FALSE(IsClipboardFormatAvailable(other_format)) << "the clipboard was not emptied";
    EXPECT_EQ(g_api.Destroy(&record), 0);
}

// ";nubrik: wait 300" sets the Text Wait at the start: two pieces handed
// 700 ms apart settle as two texts, where the 1000 of a start without the
// line would gather them into one.
TEST(Pipeline, AWaitLineSetsTheTextWaitAtTheStart)
{
    TempDirectory dir;
    WriteFileBytes(L"nubrik.cfg", Utf8(L";nubrik: wait 300\r\n"));
    HostRecord record = {};
    ASSERT_EQ(g_api.Init(&record), 0);
    DWORD seen = GetClipboardSequenceNumber();
    Hand(&record, L"\u300Cone\u300D");
    Sleep(700);
    Hand(&record, L"\u300Ctwo\u300D");
    std::wstring first = NextClipboardText(seen);
    EXPECT_EQ(Show(first), Show(L"one\r\n")) << "the two pieces were gathered into one text";
    if (first == L"one\r\n") {
        std::wstring second = ReadWrittenClipboardText();
        if (second == first)
            second = NextClipboardText(GetClipboardSequenceNumber());
        EXPECT_EQ(Show(second), Show(L"two\r\n"));
    }
    EXPECT_EQ(g_api.Destroy(&record), 0);
}

TEST(Pipeline, LineBreaksAloneLeaveTheClipboardAlone)
{
    TempDirectory dir;
    HostRecord record = {};
    StartWithInterval(&record, 50);

    PutClipboardText(L"keep");
    DWORD seen = GetClipboardSequenceNumber();
    Hand(&record, L"\r\n\u300C\u300D\u0003");
    Sleep(1000); // twenty wait intervals: long settled
    EXPECT_EQ(GetClipboardSequenceNumber(), seen) << "the clipboard was written";
    EXPECT_EQ(ReadClipboardText(), L"keep");

    // Whenever it settled, it wrote nothing: the first write is the marker's.
    Hand(&record, L"marker");
    EXPECT_EQ(NextClipboardText(seen), L"marker") << "the pipeline went on";
    g_api.Destroy(&record);
}

// The switch no-ideograph-breaks in the nubrik.cfg the DLL reads: U+808C and
// U+808D stay; the corner brackets and U+0003 are line breaks still. Without
// it (the next start, after the file is gone), U+808C breaks the line again.
TEST(Pipeline, NoIdeographBreaksKeepsU808CAndU808D)
{
    TempDirectory dir;
    WriteFileBytes(L"nubrik.cfg",
                   LittleEndian(StripListHeader() + L";nubrik: no-ideograph-breaks\r\n"));
    HostRecord record = {};
    StartWithInterval(&record, 50);
    EXPECT_EQ(Settle(&record, L"彼女の肌は白い。"), L"彼女の肌は白い。");
    EXPECT_EQ(Settle(&record, L"\u300Ca\u808Db\u300D\u0003c"), L"a\u808Db\r\n\r\nc");
    g_api.Destroy(&record);

    DeleteFileW(L"nubrik.cfg");
    StartWithInterval(&record, 50);
    EXPECT_EQ(Settle(&record, L"彼女の肌は白い。"), L"彼女の\r\nは白い。");
    g_api.Destroy(&record);
}

// The marks that keep a text out of the clipboard history, as a reader of
// the clipboard finds them: with no-history, each of the two registered
// formats is there and holds a DWORD 0 beside the text; without the line,
// neither is.
struct HistoryMarks {
    int present = 0; // how many of the two formats the clipboard lists
    int zero = 0;    // how many of them hold a 4-byte DWORD 0
};

HistoryMarks ReadHistoryMarks()
{
    const UINT formats[] = {RegisterClipboardFormatW(L"CanIncludeInClipboardHistory"),
                            RegisterClipboardFormatW(L"CanUploadToCloudClipboard")};
    HistoryMarks marks;
    if (!OpenClipboard(nullptr))
        return marks;
    for (UINT listed = 0; (listed = EnumClipboardFormats(listed)) != 0;)
        for (UINT format : formats)
            if (listed == format) {
                marks.present++;
                HANDLE data = GetClipboardData(format);
                const DWORD *value = data != nullptr ? static_cast<const DWORD *>(GlobalLock(data))
                                                     : nullptr;
                if (value != nullptr && GlobalSize(data) >= sizeof(DWORD) && *value == 0)
                    marks.zero++;
                if (value != nullptr)
                    GlobalUnlock(data);
            }
    CloseClipboard();
    return marks;
}

TEST(Pipeline, NoHistoryMarksEachText)
{
    struct Case {
        const char *what;
        std::wstring cfg;
        int expect_marks;
    };
    const Case cases[] = {
        {"no-history", L";nubrik: no-history\r\n", 2},
        {"without the line", L"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        WriteFileBytes(L"nubrik.cfg", LittleEndian(StripListHeader() + c.cfg));
        HostRecord record = {};
        StartWithInterval(&record, 50);
        for (const wchar_t *line : {L"待って。", L"second"}) {
            EXPECT_EQ(Settle(&record, line), line) << "the text as without the line";
            HistoryMarks marks = ReadHistoryMarks();
            EXPECT_EQ(marks.present, c.expect_marks);
            EXPECT_EQ(marks.zero, c.expect_marks) << "each mark holds a DWORD 0";
        }
        g_api.Destroy(&record);
    }
}

// Each call is measured on its own: what it added settles with a marker
// handed right behind it, so nothing a call leaked is hidden by another.
TEST(Pipeline, BadInputAddsOnlyWhatTheRulesAllow)
{
    TempDirectory dir;
    HostRecord record = {};
    StartWithInterval(&record, 50);

    const std::wstring huge(5000, L'h');
    const wchar_t with_nul[] = L"ab\0cd";
    struct Case {
        const char *what;
        const wchar_t *piece;
        int count;
        std::wstring expect; // settled together with the marker "|"
    };
    const Case cases[] = {
        {"a null piece adds nothing", nullptr, 5, L"|"},
        {"an empty piece adds nothing", L"", 5, L"|"},
        {"count 0 adds nothing", L"dropped", 0, L"|"},
        {"a negative count adds nothing", L"dropped", -7, L"|"},
        {"5000 units: the buffer is emptied", huge.c_str(), int(huge.size()), L"|"},
        {"a count past the text stops at its NUL", L"x", 1000000, L"x|"},
        {"an embedded NUL ends the piece", with_nul, 5, L"ab|"},
        {"count 2 of abc", L"abc", 2, L"ab|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DWORD seen = GetClipboardSequenceNumber();
        g_api.Translate(&record, c.piece, c.count);
        ASSERT_NE(record.text, nullptr);
        EXPECT_EQ(record.text[0], 0);
        EXPECT_EQ(record.length, 0);
        Hand(&record, L"|");
        std::wstring text = NextClipboardText(seen);
        // A cycle's Take may fall between the two calls: the marker then
        // stands behind a CR LF.
        std::wstring joined = c.expect;
        if (joined.size() > 1)
            joined.insert(joined.size() - 1, L"\r\n");
        EXPECT_TRUE(text == c.expect || text == joined)
            << "clipboard holds " << Show(text) << ", expected " << Show(c.expect);
    }
    g_api.Destroy(&record);
}

struct HostThread {
    HostRecord record;
    int index;
};

DWORD WINAPI HandPieces(LPVOID argument)
{
    HostThread *host = static_cast<HostThread *>(argument);
    for (int i = 0; i < 2000; i++) {
        std::wstring piece = L"<" + std::to_wstring(host->index) + L":" + std::to_wstring(i) + L">";
        g_api.Translate(&host->record, piece.c_str(), int(piece.size()));
    }
    return 0;
}

TEST(Pipeline, ManyHostThreadsAtOnce)
{
    TempDirectory dir;
    HostRecord first = {};
    StartWithInterval(&first, 50);

    HostThread hosts[8];
    HANDLE threads[8];
    for (int t = 0; t < 8; t++) {
        hosts[t] = {{}, t};
        g_api.Init(&hosts[t].record);
        threads[t] = CreateThread(nullptr, 0, HandPieces, &hosts[t], 0, nullptr);
    }
    EXPECT_EQ(WaitForMultipleObjects(8, threads, TRUE, kDeadlineMs), WAIT_OBJECT_0);
    for (int t = 0; t < 8; t++) {
        CloseHandle(threads[t]);
        ASSERT_NE(hosts[t].record.text, nullptr);
        EXPECT_EQ(hosts[t].record.text[0], 0);
        g_api.Destroy(&hosts[t].record);
    }

    // Whatever the threads left settles by itself, before a marker or with
    // it; a marker that arrives alone shows the pipeline went on.
    std::wstring text;
    for (int round = 0; round < 20 && text != L"after the storm"; round++)
        text = Settle(&first, L"after the storm");
    EXPECT_EQ(text, L"after the storm");
    g_api.Destroy(&first);
}

// The worker thread: which one it is, and whether it still runs.
HANDLE OpenWorker(const std::vector<DWORD> &before)
{
    DWORD id = NewThread(before, ThreadIds());
    return id != 0 ? OpenThread(SYNCHRONIZE, FALSE, id) : nullptr;
}

TEST(Lifecycle, InstancesShareOneWorkerAndTheLastDestroyWaitsForIt)
{
    TempDirectory dir;
    std::vector<DWORD> before = ThreadIds();
    HostRecord r1 = {}, r2 = {}, r3 = {};
    g_api.Init(&r1);
    HANDLE worker = OpenWorker(before);
    ASSERT_NE(worker, nullptr) << "the first Init starts one thread";

    std::vector<DWORD> running = ThreadIds();
    g_api.Init(&r2);
    g_api.Init(&r3);
    EXPECT_EQ(NewThread(running, ThreadIds()), 0u) << "later Inits start no thread";
    EXPECT_EQ(ThreadIds().size(), running.size());

    DWORD seen = GetClipboardSequenceNumber();
    Hand(&r2, L"two");
    Hand(&r3, L"three");
    // Joined, or separated when a cycle's Take fell between the two calls.
    std::wstring text = NextClipboardText(seen);
    EXPECT_TRUE(text == L"twothree" || text == L"two\r\nthree")
        << "one worker gathers both, got " << Show(text);

    g_api.Destroy(&r3);
    g_api.Destroy(&r2);
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_TIMEOUT) << "instances remain";
    seen = GetClipboardSequenceNumber();
    Hand(&r1, L"still here");
    EXPECT_EQ(NextClipboardText(seen), L"still here");

    g_api.Destroy(&r1);
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0)
        << "the worker had ended when the last Destroy returned";
    CloseHandle(worker);
}

// Run alone by x11_clipboard.sh, which then reads the X11 selection.
TEST(X11Put, WorkedExample)
{
    TempDirectory dir;
    HostRecord record = {};
    g_api.Init(&record);
    EXPECT_EQ(Settle(&record, L"\u300CHello\u300D"), L"Hello\r\n");
    g_api.Destroy(&record);
}

} // namespace
