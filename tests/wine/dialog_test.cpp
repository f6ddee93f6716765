// The settings dialog of the loaded DLL, driven from a second thread by its
// caption and control ids while this thread sits in ZunTransSetting.
//
// The first test must run before any ZunTransInit in the process: ctest
// runs this suite in a process of its own.
#include <gtest/gtest.h>

#include "wine_test.h"

namespace {

std::wstring FieldText(HWND dialog)
{
    wchar_t text[256] = {};
    GetDlgItemTextW(dialog, 1003, text, 256);
    return text;
}

std::wstring ShownInterval()
{
    std::wstring shown;
    RunDialog([&](HWND d) {
        shown = FieldText(d);
        PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
    });
    return shown;
}

void Press(HWND dialog, int id) { PostMessageW(dialog, WM_COMMAND, WPARAM(id), 0); }

TEST(Dialog, ShowsZeroBeforeAnyInitAndThousandAfter)
{
    EXPECT_EQ(ShownInterval(), L"0");
    TempDirectory dir;
    HostRecord record = {};
    g_api.Init(&record);
    EXPECT_EQ(ShownInterval(), L"1000");
    g_api.Destroy(&record);
}

TEST(Dialog, OkStoresTheClampedValueCancelAndEscapeKeepIt)
{
    TempDirectory dir;
    HostRecord record = {};
    g_api.Init(&record);
    struct Case {
        const char *what;
        std::wstring typed;
        int close; // IDOK, IDCANCEL, or 0 for the Escape key, -1 for the close box
        std::wstring expect_shown;
    };
    const Case cases[] = {
        {"OK with 2500", L"2500", IDOK, L"2500"},
        {"Cancel keeps it", L"777", IDCANCEL, L"2500"},
        {"Escape keeps it", L"778", 0, L"2500"},
        {"the caption's close box keeps it", L"779", -1, L"2500"},
        {"OK with 20 stores 50", L"20", IDOK, L"50"},
        {"OK with 30001 stores 30000", L"30001", IDOK, L"30000"},
        {"OK with an empty field stores 1000", L"", IDOK, L"1000"},
        {"OK with letters stores 50", L"abc", IDOK, L"50"},
        {"a 40-digit number saturates", std::wstring(40, L'9'), IDOK, L"30000"},
        {"only the first 126 units are read", std::wstring(124, L' ') + L"25000", IDOK, L"50"},
        {"leading blanks, trailing letters", L"  250ms", IDOK, L"250"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int result = RunDialog([&](HWND d) {
            SetDlgItemTextW(d, 1003, c.typed.c_str());
            if (c.close == 0)
                PostMessageW(GetDlgItem(d, IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
            else if (c.close == -1)
                PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0);
            else
                Press(d, c.close);
            EXPECT_TRUE(WaitClosed(d));
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ShownInterval(), c.expect_shown);
    }
    g_api.Destroy(&record);
}

TEST(Dialog, SecondRequestReturnsAtOnceAndDestroyClosesIt)
{
    TempDirectory dir;
    HostRecord first = {}, second = {};
    g_api.Init(&first);
    g_api.Init(&second);
    int result = RunDialog([&](HWND d) {
        SetDlgItemTextW(d, 1003, L"4321"); // typed, never confirmed
        EXPECT_EQ(g_api.Setting(0), 0) << "a second request returns at once";
        int dialogs = 0;
        for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"#32770", L"Nubrik Settings"));)
            dialogs++;
        EXPECT_EQ(dialogs, 1) << "no second dialog";
        EXPECT_EQ(g_api.Destroy(&second), 0);
        EXPECT_TRUE(WaitClosed(d)) << "Destroy closed the dialog";
    });
    EXPECT_EQ(result, 0) << "the blocked ZunTransSetting returned";
    EXPECT_EQ(ShownInterval(), L"1000") << "closed as by Cancel";
    g_api.Destroy(&first);
}

TEST(Dialog, OwnedByTheHostsSettingsWindow)
{
    EXPECT_EQ(ShownInterval().empty(), false);
    HWND owner_seen = HWND(1);
    RunDialog([&](HWND d) {
        owner_seen = GetWindow(d, GW_OWNER);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(owner_seen, nullptr) << "no such window: no owner";

    HWND host = CreateWindowExW(0, L"STATIC", L"Text Window Settings", WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    BOOL disabled_meanwhile = FALSE;
    RunDialog([&](HWND d) {
        owner_seen = GetWindow(d, GW_OWNER);
        disabled_meanwhile = !IsWindowEnabled(host);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(owner_seen, host);
    EXPECT_TRUE(disabled_meanwhile) << "a modal dialog disables its owner";
    DestroyWindow(host);
}

// Notepad windows: the one the Edit button opened, closed afterwards.
HWND WaitNotepad()
{
    for (int waited = 0; waited < kDeadlineMs; waited += 20) {
        HWND w = FindWindowW(L"Notepad", nullptr);
        if (w != nullptr)
            return w;
        Sleep(20);
    }
    return nullptr;
}

void CloseNotepads()
{
    for (HWND w; (w = FindWindowW(L"Notepad", nullptr)) != nullptr;) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        PostMessageW(w, WM_CLOSE, 0, 0);
        if (process != nullptr) {
            WaitForSingleObject(process, kDeadlineMs);
            CloseHandle(process);
        }
    }
}

TEST(Dialog, EditCreatesTheHeaderOnlyWhenMissingAndOpensNotepad)
{
    TempDirectory dir;
    RunDialog([&](HWND d) {
        SendMessageW(d, WM_COMMAND, 1001, 0);
        EXPECT_TRUE(IsWindow(d)) << "the dialog stays open";
        EXPECT_NE(WaitNotepad(), nullptr) << "Notepad opened";
        Press(d, IDCANCEL);
    });
    CloseNotepads();
    std::string bytes = ReadFileBytes(L"nubrik.cfg");
    ASSERT_EQ(bytes.size(), 320u);
    EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFE\x3B\x00\x20\x00", 6));
    EXPECT_EQ(bytes.substr(316), std::string("\x0D\x00\x0A\x00", 4));
    const std::wstring header = StripListHeader();
    EXPECT_EQ(bytes, LittleEndian(header));

    struct Case {
        const char *what;
        std::string content;
    };
    const Case existing[] = {{"an empty file", ""}, {"a user's file", LittleEndian(L"mine\r\n")}};
    for (const Case &c : existing) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(L"nubrik.cfg", c.content);
        RunDialog([&](HWND d) {
            SendMessageW(d, WM_COMMAND, 1001, 0);
            EXPECT_NE(WaitNotepad(), nullptr);
            Press(d, IDCANCEL);
        });
        CloseNotepads();
        EXPECT_EQ(ReadFileBytes(L"nubrik.cfg"), c.content) << "an existing file is never touched";
    }
}

TEST(Dialog, LoadAppliesTheEditedFileToTheNextText)
{
    TempDirectory dir;
    HostRecord record = {};
    StartWithInterval(&record, 50);

    WriteFileBytes(L"nubrik.cfg", LittleEndian(L"<tag>\r\n"));
    RunDialog([&](HWND d) {
        SendMessageW(d, WM_COMMAND, 1002, 0);
        EXPECT_TRUE(IsWindow(d)) << "the dialog stays open";
        Press(d, IDCANCEL);
    });
    DWORD seen = GetClipboardSequenceNumber();
    g_api.Translate(&record, L"a<tag>b", 7);
    ASSERT_TRUE(WaitClipboardChange(seen));
    Sleep(20);
    EXPECT_EQ(ReadClipboardText(), L"ab");
    g_api.Destroy(&record);
}

} // namespace
