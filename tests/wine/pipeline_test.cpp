// The pipeline and the lifecycle of the loaded DLL: text in through
// ZunTranslate, onto the real clipboard; instances, the worker, restart.
#include <gtest/gtest.h>

#include "wine_test.h"

namespace {

// Hands one piece to the plug-in.
void Hand(HostRecord *record, const std::wstring &piece)
{
    g_api.Translate(record, piece.c_str(), int(piece.size()));
}

// Waits for the next clipboard change after seen and returns the text.
std::wstring NextClipboardText(DWORD seen)
{
    EXPECT_TRUE(WaitClipboardChange(seen)) << "nothing reached the clipboard";
    // The plug-in writes in one open-empty-set-close: wait until it closed.
    Sleep(20);
    return ReadClipboardText();
}

TEST(Pipeline, WorkedExampleLandsInA29ByteBlock)
{
    TempDirectory dir;
    HostRecord record = {0xDEADBEEF, nullptr, 0};
    g_api.Init(&record);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.text, nullptr);

    PutClipboardText(L"before");
    DWORD seen = GetClipboardSequenceNumber();
    Hand(&record, L"\u300CHello\u300D");
    ASSERT_NE(record.text, nullptr);
    EXPECT_EQ(record.text[0], 0);
    EXPECT_EQ(record.length, 0);

    std::wstring text = NextClipboardText(seen);
    EXPECT_EQ(text, L"Hello\r\n") << "clipboard holds " << Show(text);
    EXPECT_EQ(ClipboardTextBlockSize(), 29u) << "4n + 1 bytes for n = 7";
    g_api.Destroy(&record);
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

    Hand(&record, L"marker");
    EXPECT_EQ(NextClipboardText(seen), L"marker") << "the pipeline went on";
    g_api.Destroy(&record);
}

TEST(Pipeline, BadInputNeitherCrashesNorLeaks)
{
    TempDirectory dir;
    HostRecord record = {};
    StartWithInterval(&record, 50);

    std::wstring huge(5000, L'h');
    const wchar_t with_nul[] = L"ab\0cd";
    g_api.Translate(&record, nullptr, 5);
    g_api.Translate(&record, L"", 5);
    g_api.Translate(&record, L"dropped", 0);
    g_api.Translate(&record, L"dropped", -7);
    g_api.Translate(&record, huge.c_str(), int(huge.size())); // empties the buffer
    Sleep(300);
    DWORD seen = GetClipboardSequenceNumber();
    g_api.Translate(&record, L"x", 1000000); // stops at the NUL
    g_api.Translate(&record, with_nul, 5);
    EXPECT_EQ(NextClipboardText(seen), L"xab");
    ASSERT_NE(record.text, nullptr);
    EXPECT_EQ(record.length, 0);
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

    Sleep(500); // ten wait intervals: whatever the threads left has settled
    DWORD seen = GetClipboardSequenceNumber();
    Hand(&first, L"after the storm");
    EXPECT_EQ(NextClipboardText(seen), L"after the storm");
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
    EXPECT_EQ(NextClipboardText(seen), L"twothree") << "one worker gathers both";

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

TEST(Lifecycle, RestartAndCallsOutsideTheOrder)
{
    TempDirectory dir;
    HostRecord r = {};
    EXPECT_EQ(g_api.Destroy(&r), 0) << "Destroy with no live instance";
    EXPECT_EQ(g_api.CopySetting(12, 34), 0);

    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("start " + std::to_string(round + 1));
        std::vector<DWORD> before = ThreadIds();
        g_api.Init(&r);
        HANDLE worker = OpenWorker(before);
        ASSERT_NE(worker, nullptr);
        DWORD seen = GetClipboardSequenceNumber();
        std::wstring piece = L"round " + std::to_wstring(round);
        Hand(&r, piece);
        EXPECT_EQ(NextClipboardText(seen), piece);
        EXPECT_EQ(g_api.Destroy(&r), 0);
        EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
        CloseHandle(worker);
    }
}

// Run alone by x11_clipboard.sh, which then reads the X11 selection.
TEST(X11Put, WorkedExample)
{
    TempDirectory dir;
    HostRecord record = {};
    g_api.Init(&record);
    DWORD seen = GetClipboardSequenceNumber();
    Hand(&record, L"\u300CHello\u300D");
    EXPECT_EQ(NextClipboardText(seen), L"Hello\r\n");
    g_api.Destroy(&record);
}

} // namespace
