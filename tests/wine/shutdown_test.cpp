// The last Destroy of the loaded DLL: it does not wait out the worker's
// sleep, leaves none of the threads the first Init started, lets a
// clipboard write under way give up by its bounded retry, and a restart
// after it works; the settings dialog's handle goes whenever the dialog
// ends, so the next ZunTransSetting opens a new one and the Destroy after
// it closes that one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "resources/resource.h"
#include "wine_test.h"

namespace {

// Bound for a last Destroy that must not wait for the worker's sleep: far
// above what a loaded machine needs, far below the 30 s sleep.
enum { kPromptDestroyMs = 5000 };

// The threads that are in after but not in before, opened to wait on.
std::vector<HANDLE> OpenNewThreads(const std::vector<DWORD> &before)
{
    std::vector<HANDLE> opened;
    for (DWORD id : ThreadIds()) {
        bool old = false;
        for (DWORD b : before)
            old = old || b == id;
        HANDLE thread = old ? nullptr : OpenThread(SYNCHRONIZE, FALSE, id);
        if (thread != nullptr)
            opened.push_back(thread);
    }
    return opened;
}

std::wstring ShownInterval()
{
    std::wstring shown;
    RunDialog([&](HWND d) {
        wchar_t field[32] = {};
        GetDlgItemTextW(d, IDC_WAIT_MS, field, 32);
        shown = field;
        PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
    });
    return shown;
}

TEST(Shutdown, LastDestroyDuringA30SecondSleepReturnsAtOnce)
{
    TempDirectory dir;
    std::vector<DWORD> before = ThreadIds();
    HostRecord record = {};
    g_api.Init(&record);
    std::vector<HANDLE> started = OpenNewThreads(before);
    ASSERT_FALSE(started.empty()) << "the first Init started no thread";

    SetWaitInterval(30000);
    // The sleep under way when OK was pressed lasts 1000 ms; the next one,
    // begun by now, lasts 30 s. A piece handed now is taken after it at the
    // soonest, so it is still unsettled at the Destroy.
    Sleep(2000);
    Hand(&record, L"unsettled");
    DWORD unchanged = GetClipboardSequenceNumber();

    DWORD start = GetTickCount();
    EXPECT_EQ(g_api.Destroy(&record), 0);
    DWORD took = GetTickCount() - start;
    EXPECT_LT(took, DWORD(kPromptDestroyMs)) << "the last Destroy waited for the worker's sleep";
    for (HANDLE thread : started) {
        EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0)
            << "a thread that the first Init started was left running";
        CloseHandle(thread);
    }
    EXPECT_EQ(GetClipboardSequenceNumber(), unchanged) << "text that had not settled was copied";

    // A restart right after: a new worker, the interval at 1000 ms again,
    // and the next text arrives alone.
    before = ThreadIds();
    g_api.Init(&record);
    std::vector<HANDLE> restarted = OpenNewThreads(before);
    EXPECT_FALSE(restarted.empty()) << "the restart started no worker";
    EXPECT_EQ(ShownInterval(), L"1000");
    DWORD seen = GetClipboardSequenceNumber();
    Hand(&record, L"next");
    EXPECT_EQ(NextClipboardText(seen), L"next");
    g_api.Destroy(&record);
    for (HANDLE thread : restarted) {
        EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

TEST(Shutdown, LastDestroyWhileAnotherProcessHoldsTheClipboard)
{
    TempDirectory dir;
    const int kHoldMs = 5000; // far longer than the worker's retry
    ClipboardHolder holder(kHoldMs);
    ASSERT_TRUE(holder.started) << "the holder did not start";
    bool lined_up = false;
    // A round proves something only when the worker was retrying its
    // clipboard write as the Destroy came; a round in which the Destroy
    // found it asleep is repeated.
    for (int round = 0; round < 10 && !lined_up; round++) {
        HostRecord record = {};
        StartWithInterval(&record, 200);
        // Right after a write the worker sleeps 200 ms: a piece handed now
        // is taken at the next cycle and settles at the one after, about
        // 400 ms from the write, when the worker begins its retry of about
        // 100 ms. The holder takes the clipboard at about 100 ms; the
        // Destroy comes at about 440 ms.
        DWORD seen = GetClipboardSequenceNumber();
        Hand(&record, L"before");
        ASSERT_TRUE(WaitClipboardChange(seen));
        Hand(&record, L"busy");
        Sleep(100);
        ASSERT_TRUE(holder.Hold());
        DWORD held_sequence = GetClipboardSequenceNumber();
        Sleep(330);

        DWORD start = GetTickCount();
        EXPECT_EQ(g_api.Destroy(&record), 0);
        DWORD took = GetTickCount() - start;
        bool released = WaitForSingleObject(holder.released, 0) == WAIT_OBJECT_0;
        EXPECT_FALSE(released) << "the last Destroy returned only once the holder let go";
        EXPECT_EQ(GetClipboardSequenceNumber(), held_sequence);
        // A stop from the sleep takes a few milliseconds; one that waits for
        // the retry under way takes tens. Only the second kind lines up.
        lined_up = took >= 20;

        if (!released) {
            ASSERT_TRUE(holder.WaitReleased());
        }
        Sleep(300);
        EXPECT_EQ(GetClipboardSequenceNumber(), held_sequence)
            << "something was written after the last Destroy";
    }
    EXPECT_TRUE(lined_up) << "the Destroy never came while the worker retried";
}

// Ends the open dialog without OK or Cancel, from the driving thread while
// the test's thread runs the dialog's modal loop.
struct DialogEnding {
    const char *what;
    void (*end)(HWND dialog, HWND owner, DWORD dialog_thread);
};

void DestroyTheOwner(HWND, HWND owner, DWORD)
{
    SendMessageW(owner, WM_CLOSE, 0, 0); // handled on the owner's thread: it destroys the window
}

void PostQuitToTheDialogThread(HWND, HWND, DWORD dialog_thread)
{
    PostThreadMessageW(dialog_thread, WM_QUIT, 0, 0);
}

TEST(Shutdown, DialogEndedOtherwiseThanByOkOrCancel)
{
    TempDirectory dir;
    const DialogEnding endings[] = {
        {"the host's settings window destroyed", DestroyTheOwner},
        {"WM_QUIT in the modal loop", PostQuitToTheDialogThread},
    };
    for (const DialogEnding &e : endings) {
        SCOPED_TRACE(e.what);
        HostRecord record = {};
        g_api.Init(&record);
        HWND owner = CreateWindowExW(0, L"STATIC", L"Text Window Settings", WS_OVERLAPPEDWINDOW, 0,
                                     0, 200, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        DWORD this_thread = GetCurrentThreadId();
        bool gone = false;
        RunDialog([&](HWND d) {
            EXPECT_EQ(GetWindow(d, GW_OWNER), owner);
            e.end(d, owner, this_thread);
            gone = WaitClosed(d);
            // A host's thread goes on receiving messages; at the next one
            // the modal loop finds its dialog gone and returns.
            PostThreadMessageW(this_thread, WM_NULL, 0, 0);
        });
        EXPECT_TRUE(gone) << "the dialog did not end";
        // The modal loop hands a WM_QUIT on to the thread's own loop; this
        // test has none, so it takes it off.
        MSG message;
        while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        if (IsWindow(owner))
            DestroyWindow(owner);

        // The next request opens a new dialog, and the Destroy closes it.
        bool destroyed = false, closed = false;
        RunDialog([&](HWND d) {
            destroyed = true;
            EXPECT_EQ(g_api.Destroy(&record), 0);
            closed = WaitClosed(d);
        });
        EXPECT_TRUE(destroyed) << "ZunTransSetting opened no new dialog";
        EXPECT_TRUE(closed) << "the Destroy did not close the new dialog";
        if (!destroyed)
            g_api.Destroy(&record);
    }
}

// A window of the test's thread, the host's. Another thread sends it a
// message, which waits until this thread handles messages again: the last
// Destroy does so while it waits for the worker, so the window procedure
// runs inside the Destroy, and there it calls an export, as a host's window
// procedure may.
HostRecord g_during_record;
void (*g_during_call)();
std::atomic<int> g_during_calls{0};

LRESULT CALLBACK CallingWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_APP && g_during_call != nullptr) {
        g_during_calls.fetch_add(1);
        g_during_call();
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void InitFromTheWindow() { g_api.Init(&g_during_record); }
void TranslateFromTheWindow() { Hand(&g_during_record, L"dropped"); }
// The dialog's modal loop runs inside the Destroy; its Load button loads the
// strip list while the plug-in stops.
std::atomic<bool> g_dialog_opened{false};
void SettingFromTheWindow()
{
    RunDialog([](HWND d) {
        g_dialog_opened.store(true);
        SendMessageW(d, WM_COMMAND, IDC_LOAD_CFG, 0);
        PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
    });
}

// The other thread: says it is about to send, then sends.
struct Sender {
    HWND window;
    HANDLE sending;
};

DWORD WINAPI SendToTheWindow(LPVOID argument)
{
    Sender *sender = static_cast<Sender *>(argument);
    SetEvent(sender->sending);
    SendMessageW(sender->window, WM_APP, 0, 0);
    return 0;
}

// Ends this process, which the old fault left hanging, with a message.
DWORD WINAPI Watchdog(LPVOID done)
{
    if (WaitForSingleObject(done, kDeadlineMs) != WAIT_OBJECT_0) {
        fprintf(stderr, "the last Destroy hung after a call from the window\n");
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    return 0;
}

// The faults: an Init there found the count at 0 and started a second worker
// over the first one's handle, which the Destroy then waited for forever;
// and a wait that woke only for messages new since the thread last looked
// at its queue left a message that was already waiting unhandled (so that a
// worker waiting for it and the Destroy waited on each other). The test runs
// in a fresh process, which a watchdog ends if it hangs.
TEST(Shutdown, ExportsCalledFromAWindowWhileTheLastDestroyWaits)
{
    if (!g_fresh_process) {
        EXPECT_EQ(RunInFreshProcess("Shutdown.ExportsCalledFromAWindowWhileTheLastDestroyWaits"), 0)
            << "the fresh process failed (its output is above)";
        return;
    }
    TempDirectory dir;
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = CallingWindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"NubrikTestCallingWindow";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"host", WS_POPUP, 0, 0, 1, 1,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(window, nullptr);

    enum Outcome { kInstance, kEmptyResult, kDialog };
    struct Case {
        const char *what;
        void (*call)();
        Outcome outcome;
    };
    const Case cases[] = {
        {"ZunTransInit: the plug-in runs again when the Destroy returns", InitFromTheWindow,
         kInstance},
        {"ZunTranslate: an empty result, and the piece dropped", TranslateFromTheWindow,
         kEmptyResult},
        {"ZunTransSetting: the dialog opens, and the Destroy returns once it closes",
         SettingFromTheWindow, kDialog},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostRecord record = {};
        StartWithInterval(&record, 50);
        g_during_record = {7, nullptr, 0};
        g_during_call = c.call;
        g_during_calls.store(0);
        g_dialog_opened.store(false);

        Sender sender = {window, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        HANDLE sending_thread = CreateThread(nullptr, 0, SendToTheWindow, &sender, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(sender.sending, kDeadlineMs), WAIT_OBJECT_0);
        // The message is on its way; once it waits, this thread looks at its
        // queue, as a host may, so that it is no longer new at the Destroy.
        Sleep(200);
        GetQueueStatus(QS_SENDMESSAGE);

        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, done, 0, nullptr);
        std::vector<DWORD> before = ThreadIds();
        EXPECT_EQ(g_api.Destroy(&record), 0);
        SetEvent(done);
        WaitForSingleObject(watchdog, INFINITE);
        CloseHandle(watchdog);
        CloseHandle(done);
        g_during_call = nullptr;
        // A message the Destroy left alone is handled now, without a call.
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        WaitForSingleObject(sending_thread, kDeadlineMs);
        CloseHandle(sending_thread);
        CloseHandle(sender.sending);
        EXPECT_EQ(g_during_calls.load(), 1) << "the window was not called during the Destroy";

        std::vector<DWORD> after = ThreadIds();
        if (c.outcome == kInstance) {
            EXPECT_NE(NewThread(before, after), DWORD(0))
                << "the Init's instance has no worker of its own";
            EXPECT_EQ(Settle(&g_during_record, L"after"), L"after");
            EXPECT_EQ(g_api.Destroy(&g_during_record), 0);
        } else {
            if (c.outcome == kEmptyResult) {
                ASSERT_NE(g_during_record.text, nullptr) << "ZunTranslate gave no result";
                EXPECT_EQ(g_during_record.text[0], L'\0');
                EXPECT_EQ(g_during_record.length, 0);
            } else {
                EXPECT_TRUE(g_dialog_opened.load()) << "the dialog did not open";
            }
            DWORD written = GetClipboardSequenceNumber();
            Sleep(300); // six intervals: a worker left running would have written
            EXPECT_EQ(GetClipboardSequenceNumber(), written)
                << "something was copied after the last Destroy";
            HostRecord next = {};
            g_api.Init(&next);
            EXPECT_EQ(Settle(&next, L"next"), L"next") << "nothing of the dropped piece";
            g_api.Destroy(&next);
        }
    }
    DestroyWindow(window);
}

// A host that unloads the library without the last Destroy: the running
// worker keeps the library loaded, so the host's process goes on (a leak,
// not a crash). Only a process where the library was loaded once can show
// it: the test runs itself in a fresh process of this program, whose exit
// code is that of a crash if the worker ran unmapped code.
TEST(Shutdown, FreeLibraryWithoutDestroyLeaksInsteadOfCrashing)
{
    if (!g_fresh_process) {
        EXPECT_EQ(RunInFreshProcess("Shutdown.FreeLibraryWithoutDestroyLeaksInsteadOfCrashing"), 0u)
            << "the fresh process failed or crashed (its output is above)";
        return;
    }
    TempDirectory dir;
    HostRecord record = {};
    g_api.Init(&record);
    DWORD seen = GetClipboardSequenceNumber();
    Hand(&record, L"handed before the unload");
    HMODULE module = g_api.module;
    g_api = PluginApi{};
    ASSERT_TRUE(FreeLibrary(module));
    // The text settles a wait or two after the unload, in the worker.
    EXPECT_EQ(NextClipboardText(seen), L"handed before the unload");
    EXPECT_EQ(GetModuleHandleW(g_dll_path.c_str()), module) << "the library was unloaded";
}

struct UnloadCall {
    HMODULE module;
};

DWORD WINAPI UnloadLibrary(LPVOID argument)
{
    FreeLibrary(static_cast<UnloadCall *>(argument)->module);
    return 0;
}

// The last Destroy called from a host DLL's DllMain, under the loader lock,
// where the end of the worker's thread cannot come: the Destroy returns
// once the worker's work is done, the thread ends when the lock is free,
// and the plug-in starts again as after any last Destroy. The test runs
// itself in a fresh process: a Destroy that never returned would hold the
// loader lock for good.
TEST(Shutdown, LastDestroyUnderTheLoaderLockReturns)
{
    if (!g_fresh_process) {
        EXPECT_EQ(RunInFreshProcess("Shutdown.LastDestroyUnderTheLoaderLockReturns"), 0u)
            << "the fresh process failed or hung (its output is above)";
        return;
    }
    TempDirectory dir;
    std::vector<DWORD> before = ThreadIds();
    HostRecord record = {};
    g_api.Init(&record);
    HANDLE worker = OpenThread(SYNCHRONIZE, FALSE, NewThread(before, ThreadIds()));
    ASSERT_NE(worker, nullptr);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"nubrik_loader_lock_host.dll";
    UnloadCall unload = {LoadLibraryW(path.c_str())};
    ASSERT_NE(unload.module, nullptr) << "nubrik_loader_lock_host.dll is not beside the program";
    typedef void (*Arm)(PluginApi *, HostRecord *);
    Arm arm = reinterpret_cast<Arm>(
        reinterpret_cast<void *>(GetProcAddress(unload.module, "DestroyAtUnload")));
    ASSERT_NE(arm, nullptr);
    arm(&g_api, &record);

    HANDLE unloading = CreateThread(nullptr, 0, UnloadLibrary, &unload, 0, nullptr);
    ASSERT_NE(unloading, nullptr);
    ASSERT_EQ(WaitForSingleObject(unloading, kDeadlineMs), WAIT_OBJECT_0)
        << "the Destroy under the loader lock did not return";
    CloseHandle(unloading);
    EXPECT_EQ(WaitForSingleObject(worker, kDeadlineMs), WAIT_OBJECT_0)
        << "the worker's thread did not end once the loader lock was free";
    CloseHandle(worker);

    StartWithInterval(&record, 50);
    EXPECT_EQ(Settle(&record, L"after the stop"), L"after the stop");
    g_api.Destroy(&record);
}

} // namespace
