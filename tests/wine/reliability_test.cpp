// Faults around the loaded DLL: another process holding the clipboard as
// text settles; the last Destroy while the worker empties a clipboard that
// the Destroy's own thread owns; the strip-list file edited, deleted,
// replaced and locked between loads, and saved in each encoding and line
// end; the current directory moving; Destroy with no live instance.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "wine_test.h"

namespace {

// Makes the worker read the strip-list file again: a Destroy that leaves an
// instance running clears the list, and the worker loads it before its next
// Take, so before it takes any piece handed in after this.
void Reload()
{
    HostRecord other = {};
    g_api.Init(&other);
    g_api.Destroy(&other);
}

// Hands markers until one arrives alone: whatever an earlier round left in
// the pipeline has gone by then.
void Drain(HostRecord *record)
{
    std::wstring text;
    for (int round = 0; round < 10 && text != L"drained"; round++)
        text = Settle(record, L"drained");
    EXPECT_EQ(text, L"drained");
}

TEST(Reliability, ClipboardHeldByAnotherProcessWhenTextSettles)
{
    TempDirectory dir;
    HostRecord record = {};
    StartWithInterval(&record, 50);

    struct Case {
        const char *what;
        int hold_ms;    // from about 25 ms before the text settles
        int longest_ms; // a hold that lasted longer proves nothing
        bool arrives;
    };
    // The worker tries for about 100 ms from its first attempt, which falls
    // inside the hold: a hold of at most 90 ms ends within its tries.
    const Case cases[] = {
        {"busy for about 15 ms as the text settles: it arrives by the retry", 40, 90, true},
        {"busy for 3 s: the text is dropped, the clipboard keeps its content", 3000, 1000000,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClipboardHolder holder(c.hold_ms);
        DebugOutput debug;
        ASSERT_TRUE(holder.started) << "the holder did not start";
        bool proven = false;
        // A round proves something only when the clipboard was held before
        // the text settled, and not for longer than the case allows; a round
        // that a slow machine spoils is repeated.
        for (int round = 0; round < 10 && !proven; round++) {
            // Right after a write the worker sleeps one interval (50 ms). A
            // piece handed now is taken at the next cycle and settles at the
            // one after: no sooner than 100 ms from the write. The holder
            // opens the clipboard about 75 ms after it.
            DWORD seen = GetClipboardSequenceNumber();
            Hand(&record, L"before");
            ASSERT_EQ(NextClipboardText(seen), L"before");
            Hand(&record, L"busy");
            Sleep(70);
            DWORD before = GetClipboardSequenceNumber();
            ASSERT_TRUE(holder.Hold());
            bool lined_up = GetClipboardSequenceNumber() == before;
            ASSERT_TRUE(holder.WaitReleased());
            if (!lined_up || holder.HeldMs() > c.longest_ms) {
                Drain(&record);
                continue;
            }
            proven = true;
            if (c.arrives) {
                EXPECT_TRUE(WaitClipboardChange(before)) << "the text was dropped";
                EXPECT_EQ(ReadWrittenClipboardText(), L"busy");
            } else {
                EXPECT_EQ(GetClipboardSequenceNumber(), before) << "the clipboard was written";
                EXPECT_EQ(ReadClipboardText(), L"before");
                // The debug output says why: the holder's window has it.
                EXPECT_TRUE(debug.WaitFor("nubrik: OpenClipboard failed: error 5\n"))
                    << "the debug output holds " << debug.Text();
                // The next text arrives normally, and alone: "busy" was
                // dropped, not kept for later.
                EXPECT_EQ(Settle(&record, L"after"), L"after");
            }
        }
        EXPECT_TRUE(proven) << "the text always settled before the clipboard was held";
    }
    g_api.Destroy(&record);
}

// A window of this thread that owns the clipboard, as a host's own window
// does after it copied something: whoever empties the clipboard next sends
// it WM_DESTROYCLIPBOARD and waits until it is handled.
std::atomic<int> g_destroy_clipboard_seen{0};

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROYCLIPBOARD)
        g_destroy_clipboard_seen.fetch_add(1);
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND MakeClipboardOwner()
{
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = OwnerProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"NubrikTestClipboardOwner";
    RegisterClassW(&window_class);
    return CreateWindowExW(0, window_class.lpszClassName, L"owner", WS_POPUP, 0, 0, 1, 1, nullptr,
                           nullptr, window_class.hInstance, nullptr);
}

void PutClipboardTextAs(HWND owner, const std::wstring &text)
{
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
}

// Waits for handle (or, with none, for milliseconds) while handling this
// thread's messages, as the thread of a window does.
bool WaitPumping(HANDLE handle, DWORD milliseconds)
{
    DWORD end = GetTickCount() + milliseconds;
    for (;;) {
        DWORD now = GetTickCount();
        DWORD left = LONG(end - now) > 0 ? end - now : 0;
        DWORD woke = MsgWaitForMultipleObjects(handle ? 1 : 0, &handle, FALSE, left, QS_ALLINPUT);
        if (handle != nullptr && woke == WAIT_OBJECT_0)
            return true;
        if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED)
            return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
}

// The last Destroy waits for the worker. When the worker is just then
// emptying a clipboard that a window of the Destroy's own thread owns, it
// waits in turn for that thread to handle WM_DESTROYCLIPBOARD: the Destroy
// must handle it while it waits, or both wait on each other (for ever on
// Windows; Wine gives up after 5 s and the window is never told).
TEST(Reliability, LastDestroyWhileTheWorkerEmptiesAClipboardThisThreadOwns)
{
    TempDirectory dir;
    HWND owner = MakeClipboardOwner();
    ASSERT_NE(owner, nullptr);
    ClipboardHolder holder(80);
    ASSERT_TRUE(holder.started) << "the holder did not start";
    bool lined_up = false;
    // A round proves something only when the worker was writing while the
    // Destroy waited; a round that a slow machine spoils is repeated. Until
    // the Destroy, this thread handles its messages as a window's thread
    // does.
    for (int round = 0; round < 20 && !lined_up; round++) {
        HostRecord record = {};
        StartWithInterval(&record, 50);
        // As in the busy clipboard test: "busy" settles about 100 ms after
        // "before" was written; the holder keeps it out from about 75 ms to
        // 155 ms, and the Destroy comes at about 110 ms, while the worker
        // retries. Once the holder lets go, the worker empties the
        // clipboard, which this thread's window owns.
        DWORD seen = GetClipboardSequenceNumber();
        Hand(&record, L"before");
        ASSERT_EQ(NextClipboardText(seen), L"before");
        PutClipboardTextAs(owner, L"owned");
        DWORD owned = GetClipboardSequenceNumber();
        Hand(&record, L"busy");
        WaitPumping(nullptr, 70);
        SetEvent(holder.go);
        ASSERT_TRUE(WaitPumping(holder.held, kDeadlineMs));
        WaitPumping(nullptr, 35);
        bool unwritten = GetClipboardSequenceNumber() == owned;
        g_destroy_clipboard_seen.store(0);
        EXPECT_EQ(g_api.Destroy(&record), 0);
        int told = g_destroy_clipboard_seen.load();
        // Lined up: the worker wrote during the Destroy, rather than before
        // it or not at all (ending after its sleep, before its cycle).
        lined_up = unwritten && GetClipboardSequenceNumber() != owned;
        ASSERT_TRUE(WaitPumping(holder.released, kDeadlineMs));
        if (!lined_up)
            continue;
        EXPECT_EQ(told, 1) << "the owner window was not told while the Destroy waited";
        EXPECT_EQ(ReadClipboardText(), L"busy");
    }
    EXPECT_TRUE(lined_up) << "the worker never wrote during the Destroy";
    DestroyWindow(owner);
}

TEST(Reliability, StripListFileDeletedReplacedAndLockedBetweenLoads)
{
    TempDirectory dir;
    const std::wstring header = StripListHeader();
    WriteFileBytes(L"nubrik.cfg", LittleEndian(header + L"aa\r\n"));
    HostRecord record = {};
    StartWithInterval(&record, 50);

    HANDLE lock = INVALID_HANDLE_VALUE;
    struct Step {
        const char *what;
        std::function<void()> change;
        std::wstring expect; // from "xaabby"
        bool reload;         // a Destroy that leaves an instance, before the text
    };
    const Step steps[] = {
        {"the file as the first Init read it", [] {}, L"xbby", false},
        {"edited: the edit waits for the next load",
         [&] { WriteFileBytes(L"nubrik.cfg", LittleEndian(header + L"bb\r\n")); }, L"xbby", false},
        {"reloaded after a Destroy", [] {}, L"xaay", true},
        {"deleted: an empty list", [] { DeleteFileW(L"nubrik.cfg"); }, L"xaabby", true},
        {"written anew", [&] { WriteFileBytes(L"nubrik.cfg", LittleEndian(header + L"aa\r\n")); },
         L"xbby", true},
        {"replaced by a rename over it",
         [&] {
             WriteFileBytes(L"next.cfg", LittleEndian(header + L"aa\r\nbb\r\n"));
             MoveFileExW(L"next.cfg", L"nubrik.cfg", MOVEFILE_REPLACE_EXISTING);
         },
         L"xy", true},
        {"locked: held open elsewhere with no sharing",
         [&] {
             lock = CreateFileW(L"nubrik.cfg", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             ASSERT_NE(lock, INVALID_HANDLE_VALUE);
         },
         L"xaabby", true},
        {"unlocked again", [&] { CloseHandle(lock); }, L"xy", true},
        {"held open for writing by an editor that shares it",
         [&] {
             lock = CreateFileW(L"nubrik.cfg", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
             ASSERT_NE(lock, INVALID_HANDLE_VALUE);
         },
         L"xy", true},
        {"the editor closes it", [&] { CloseHandle(lock); }, L"xy", true},
        {"emptied to nothing", [&] { WriteFileBytes(L"nubrik.cfg", ""); }, L"xaabby", true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        if (s.reload)
            Reload();
        EXPECT_EQ(Settle(&record, L"xaabby"), s.expect);
    }
    g_api.Destroy(&record);
}

// The same lines saved as editors save them, in each encoding with CR LF or
// LF alone, strip the same text.
TEST(Reliability, StripListFileInEachEncodingAndLineEnd)
{
    TempDirectory dir;
    HostRecord record = {};
    StartWithInterval(&record, 50);
    // The long comment makes every file longer than the 4096 bytes that
    // decide a UTF-16 file's encoding; a UTF-8 file is then read twice.
    const std::wstring lines[] = {
        L"; my strip list",
        L";" + std::wstring(5000, L'x'),
        L"<b>",
        L"\u3010Narrator\u3011",
        L"",
        L"\U0001F600",
        L"ab",
    };
    struct Form {
        const char *what;
        bool mark;
        std::string (*encode)(const std::wstring &);
    };
    const Form forms[] = {
        {"UTF-16 LE with its mark", true, LittleEndian},
        {"UTF-16 LE", false, LittleEndian},
        {"UTF-16 BE with its mark", true, BigEndian},
        {"UTF-8 with its mark", true, Utf8},
        {"UTF-8", false, Utf8},
    };
    for (const Form &f : forms) {
        for (const wchar_t *line_end : {L"\r\n", L"\n"}) {
            SCOPED_TRACE(std::string(f.what) + (line_end[0] == L'\r' ? ", CR LF" : ", LF"));
            std::wstring file = f.mark ? L"\uFEFF" : L"";
            for (const std::wstring &line : lines)
                file += line + line_end;
            WriteFileBytes(L"nubrik.cfg", f.encode(file));
            Reload();
            std::wstring got = Settle(&record, L"x<b>\u3010Narrator\u3011y\U0001F600z\nab");
            EXPECT_EQ(got, L"xyz\n") << "got " << Show(got);
        }
    }
    g_api.Destroy(&record);
}

TEST(Reliability, CurrentDirectoryChangesBetweenLoads)
{
    TempDirectory with_aa;
    WriteFileBytes(L"nubrik.cfg", LittleEndian(StripListHeader() + L"aa\r\n"));
    TempDirectory with_bb;
    WriteFileBytes(L"nubrik.cfg", LittleEndian(StripListHeader() + L"bb\r\n"));
    TempDirectory without_file;

    SetCurrentDirectoryW(with_aa.path.c_str());
    HostRecord record = {};
    StartWithInterval(&record, 50);
    EXPECT_EQ(Settle(&record, L"xaabby"), L"xbby") << "the first Init reads where the host stands";

    struct Step {
        const wchar_t *where;
        std::wstring expect;
    };
    const Step steps[] = {
        {with_bb.path.c_str(), L"xaay"},
        {without_file.path.c_str(), L"xaabby"},
        {with_aa.path.c_str(), L"xbby"},
    };
    for (const Step &s : steps) {
        SetCurrentDirectoryW(s.where);
        Reload();
        EXPECT_EQ(Settle(&record, L"xaabby"), s.expect);
    }
    g_api.Destroy(&record);
}

TEST(Reliability, DestroyOutsideTheCallingOrder)
{
    TempDirectory dir;
    EXPECT_EQ(g_api.CopySetting(12, 34), 0);
    struct Round {
        const char *what;
        int destroys_before; // Destroys with no live instance before the Init
        int destroys_after;  // Destroys of the same record after its last one
    };
    const Round rounds[] = {
        {"Destroys with no live instance", 2, 0},
        {"a restart", 0, 0},
        {"the same record destroyed again after its last Destroy", 0, 2},
        {"a restart after that", 0, 0},
    };
    HostRecord record = {};
    for (const Round &r : rounds) {
        SCOPED_TRACE(r.what);
        for (int i = 0; i < r.destroys_before; i++) {
            HostRecord never = {};
            EXPECT_EQ(g_api.Destroy(&never), 0);
        }
        std::vector<DWORD> before = ThreadIds();
        g_api.Init(&record);
        DWORD worker_id = NewThread(before, ThreadIds());
        ASSERT_NE(worker_id, 0u) << "the count stayed at 0: this Init is a first Init";
        HANDLE worker = OpenThread(SYNCHRONIZE, FALSE, worker_id);
        EXPECT_EQ(Settle(&record, L"alive"), L"alive");
        EXPECT_EQ(g_api.Destroy(&record), 0);
        EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0)
            << "the worker had ended when the last Destroy returned";
        CloseHandle(worker);
        // The record's string is gone: nothing is released twice, and the
        // count does not go below 0.
        for (int i = 0; i < r.destroys_after; i++)
            EXPECT_EQ(g_api.Destroy(&record), 0);
    }
}

} // namespace
