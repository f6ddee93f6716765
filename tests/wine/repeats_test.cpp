// Repeated text through the loaded DLL, with a nubrik.cfg that turns every
// repair on: what the clipboard holds, and how many clipboard updates a
// listening window is told of.
#include <gtest/gtest.h>

#include "wine_test.h"

namespace {

// Vista's listener functions, looked up at run time: the headers declare
// them only for a _WIN32_WINNT above XP's.
#ifndef WM_CLIPBOARDUPDATE
#define WM_CLIPBOARDUPDATE 0x031D
#endif
typedef BOOL(WINAPI *ListenerFunction)(HWND);

// A hidden window on a thread of its own that counts WM_CLIPBOARDUPDATE.
struct ClipboardListener {
    ClipboardListener()
    {
        ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        if (thread != nullptr)
            WaitForSingleObject(ready, kDeadlineMs);
    }
    ~ClipboardListener()
    {
        if (window != nullptr)
            PostMessageW(window, WM_CLOSE, 0, 0);
        if (thread != nullptr) {
            WaitForSingleObject(thread, kDeadlineMs);
            CloseHandle(thread);
        }
        CloseHandle(ready);
    }
    LONG Count() const { return InterlockedCompareExchange(&count, 0, 0); }
    // Waits until at least n updates were counted; false at the deadline.
    bool WaitCount(LONG n) const
    {
        for (int waited = 0; waited <= kDeadlineMs; waited += 5) {
            if (Count() >= n)
                return true;
            Sleep(5);
        }
        return false;
    }

    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        ClipboardListener *self = reinterpret_cast<ClipboardListener *>(
            GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (message) {
        case WM_CLIPBOARDUPDATE:
            if (self != nullptr)
                InterlockedIncrement(&self->count);
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            if (self != nullptr && self->remove != nullptr)
                self->remove(hwnd);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
        }
    }

    static DWORD WINAPI Run(LPVOID argument)
    {
        ClipboardListener *self = static_cast<ClipboardListener *>(argument);
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        ListenerFunction add = reinterpret_cast<ListenerFunction>(
            reinterpret_cast<void *>(GetProcAddress(user32, "AddClipboardFormatListener")));
        self->remove = reinterpret_cast<ListenerFunction>(
            reinterpret_cast<void *>(GetProcAddress(user32, "RemoveClipboardFormatListener")));
        WNDCLASSW window_class = {};
        window_class.lpfnWndProc = Procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"NubrikTestClipboardListener";
        RegisterClassW(&window_class);
        HWND hwnd = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, window_class.hInstance, nullptr);
        if (hwnd != nullptr) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            self->listening = add != nullptr && add(hwnd);
            self->window = hwnd;
        }
        SetEvent(self->ready);
        if (hwnd == nullptr)
            return 0;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
        return 0;
    }

    HANDLE ready = nullptr;
    HANDLE thread = nullptr;
    HWND window = nullptr;
    ListenerFunction remove = nullptr;
    bool listening = false;
    mutable volatile LONG count = 0;
};

// header, the three switch lines, then extra.
void WriteSwitchedList(const std::wstring &extra = L"")
{
    WriteFileBytes(L"nubrik.cfg",
                   LittleEndian(StripListHeader() + L";nubrik: repeated-characters\r\n" +
                                L";nubrik: repeated-phrases\r\n;nubrik: repeated-texts\r\n" +
                                extra));
}

TEST(Repeats, RepairedTextReachesTheClipboard)
{
    TempDirectory dir;
    // A listed string that the text as it comes holds behind its last tag
    // alone: removed from that text, it would leave two tags standing.
    WriteSwitchedList(L"\u3010Ren\u3011\u300C\r\n");
    HostRecord record = {};
    StartWithInterval(&record, 50);

    struct Case {
        const char *what;
        std::wstring piece;
        std::wstring expect;
    };
    const Case cases[] = {
        {"every character twice", L"おおははよようう", L"おはよう"},
        {"the line three times", L"今日は晴れ。\u3000今日は晴れ。今日は晴れ。", L"今日は晴れ。"},
        {"an entry matches the repaired text: the tag repeated as a block",
         L"\u3010Ren\u3011\u3010Ren\u3011\u3010Ren\u3011\u300Cまた明日\u300D", L"また明日\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring text = Settle(&record, c.piece);
        EXPECT_EQ(text, c.expect) << "clipboard holds " << Show(text) << ", expected "
                                  << Show(c.expect);
    }
    g_api.Destroy(&record);
}

TEST(Repeats, ResentTextUpdatesTheClipboardOnce)
{
    TempDirectory dir;
    WriteSwitchedList();
    HostRecord record = {};
    StartWithInterval(&record, 50);
    ClipboardListener listener;
    ASSERT_TRUE(listener.listening) << "no clipboard listener window";

    const std::wstring line = L"放課後の教室には誰もいなかった。";
    LONG updates = listener.Count();
    EXPECT_EQ(Settle(&record, line), line);
    EXPECT_TRUE(listener.WaitCount(updates + 1)) << "the listener was told of no update";

    // The same text again, while the clipboard still holds it.
    DWORD seen = GetClipboardSequenceNumber();
    Hand(&record, line);
    Sleep(1000); // twenty wait intervals: long settled
    EXPECT_EQ(GetClipboardSequenceNumber(), seen) << "the same text was written again";
    EXPECT_EQ(ReadClipboardText(), line);

    // The page so far and a new line: the new line alone.
    const std::wstring next = L"窓の外では雨が降り続いている。";
    EXPECT_EQ(Settle(&record, line + L"\r\n" + next), next);
    EXPECT_TRUE(listener.WaitCount(updates + 2));

    // The test writes the clipboard itself: the same page is written again,
    // whole.
    PutClipboardText(L"the test's own");
    EXPECT_TRUE(listener.WaitCount(updates + 3));
    EXPECT_EQ(Settle(&record, line + L"\r\n" + next), line + L"\r\n" + next);
    EXPECT_TRUE(listener.WaitCount(updates + 4));

    Sleep(200); // an update that a write sent twice would be counted by now
    EXPECT_EQ(listener.Count(), updates + 4)
        << "updates: one per write, none for the text sent while the clipboard held it";
    g_api.Destroy(&record);
}

// A text whose write failed, because another program held the clipboard
// open, was never on the clipboard: sent again, it is written.
TEST(Repeats, TextOfAFailedWriteIsWrittenWhenSentAgain)
{
    TempDirectory dir;
    WriteSwitchedList();
    HostRecord record = {};
    StartWithInterval(&record, 50);
    ClipboardHolder holder(3000);
    ASSERT_TRUE(holder.started) << "the holder did not start";

    const std::wstring line = L"窓の外では雨が降り続いている。";
    ASSERT_TRUE(holder.Hold());
    DWORD held = GetClipboardSequenceNumber();
    Hand(&record, line); // settles and fails within the hold
    ASSERT_TRUE(holder.WaitReleased());
    ASSERT_GE(holder.HeldMs(), 2000) << "the hold ended early";
    EXPECT_EQ(GetClipboardSequenceNumber(), held) << "the clipboard was written while held";

    EXPECT_EQ(Settle(&record, line), line);
    g_api.Destroy(&record);
}

} // namespace
