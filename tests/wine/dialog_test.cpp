// The settings dialog of the loaded DLL, driven from a second thread by its
// caption and control ids while this thread sits in ZunTransSetting.
#include <gtest/gtest.h>

#include "resources/resource.h"
#include "wine_test.h"

#include <shellapi.h>
#include <winsock2.h>

namespace {

std::wstring FieldText(HWND dialog)
{
    wchar_t text[256] = {};
    GetDlgItemTextW(dialog, IDC_WAIT_MS, text, 256);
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

// A process that has never called ZunTransInit shows the value the first
// Init sets: the test runs itself in a fresh process of this program.
TEST(Dialog, ShowsThousandBeforeAnyInit)
{
    if (!g_fresh_process) {
        EXPECT_EQ(RunInFreshProcess("Dialog.ShowsThousandBeforeAnyInit"), 0)
            << "the fresh process failed (its output is above)";
        return;
    }
    EXPECT_EQ(ShownInterval(), L"1000");
}

TEST(Dialog, ShowsThousandAfterTheFirstInit)
{
    SetWaitInterval(2500); // with no instance: held until the next first Init
    EXPECT_EQ(ShownInterval(), L"2500");
    TempDirectory dir;
    HostRecord record = {};
    g_api.Init(&record);
    EXPECT_EQ(ShownInterval(), L"1000") << "every first Init sets 1000";
    g_api.Destroy(&record);
    EXPECT_EQ(ShownInterval(), L"1000") << "the last Destroy keeps the interval";
}

// A value outside 50..30000 is not stored unseen: OK puts the value it
// would store in the field and leaves the dialog open; the next OK stores
// it, a Cancel keeps the old value.
TEST(Dialog, OkStoresTheValueCancelAndEscapeKeepIt)
{
    TempDirectory dir;
    HostRecord record = {};
    g_api.Init(&record);
    struct Case {
        const char *what;
        std::wstring typed;
        std::wstring clamped; // what the first OK shows, empty when it closes the dialog
        int close;            // then IDOK, IDCANCEL, or 0 for the Escape key, -1 for the close box
        std::wstring expect_shown;
    };
    const Case cases[] = {
        {"OK with 2500", L"2500", L"", IDOK, L"2500"},
        {"Cancel keeps it", L"777", L"", IDCANCEL, L"2500"},
        {"Escape keeps it", L"778", L"", 0, L"2500"},
        {"the caption's close box keeps it", L"779", L"", -1, L"2500"},
        {"OK with 40000 shows 30000, the next OK stores it", L"40000", L"30000", IDOK, L"30000"},
        {"OK with 20 shows 50, the next OK stores it", L"20", L"50", IDOK, L"50"},
        {"OK with 99999999999 shows 30000, Cancel keeps the old value", L"99999999999", L"30000",
         IDCANCEL, L"50"},
        {"OK with an empty field stores 1000", L"", L"", IDOK, L"1000"},
        {"only the first 126 units are read", std::wstring(124, L' ') + L"25000", L"50", IDOK,
         L"50"},
        {"30000 itself closes at once", L"30000", L"", IDOK, L"30000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int result = RunDialog([&](HWND d) {
            SetDlgItemTextW(d, IDC_WAIT_MS, c.typed.c_str());
            if (!c.clamped.empty()) {
                SendMessageW(d, WM_COMMAND, IDOK, 0);
                EXPECT_TRUE(IsWindowVisible(d)) << "the first OK closed the dialog";
                EXPECT_EQ(FieldText(d), c.clamped);
                DWORD from = 0, to = 0;
                SendMessageW(GetDlgItem(d, IDC_WAIT_MS), EM_GETSEL, WPARAM(&from), LPARAM(&to));
                EXPECT_EQ(to - from, c.clamped.size()) << "the value shown is selected";
            }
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

TEST(Dialog, SecondRequestReturnsAtOnce)
{
    int result = RunDialog([&](HWND d) {
        EXPECT_EQ(g_api.Setting(0), 0) << "a second request returns at once";
        int dialogs = 0;
        for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"#32770", L"Nubrik Settings"));)
            dialogs++;
        EXPECT_EQ(dialogs, 1) << "no second dialog";
        EXPECT_TRUE(IsWindow(d)) << "the open dialog stays";
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
}

TEST(Dialog, DestroyClosesTheOpenDialogAsCancel)
{
    struct Case {
        const char *what;
        bool last; // the Destroy ends the last instance
    };
    const Case cases[] = {{"a Destroy that leaves an instance", false}, {"the last Destroy", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        std::vector<DWORD> before = ThreadIds();
        HostRecord first = {}, second = {};
        g_api.Init(&first);
        HANDLE worker = OpenThread(SYNCHRONIZE, FALSE, NewThread(before, ThreadIds()));
        ASSERT_NE(worker, nullptr);
        if (!c.last)
            g_api.Init(&second);

        int destroy_result = -1;
        bool closed = false;
        int result = RunDialog([&](HWND d) {
            SetDlgItemTextW(d, IDC_WAIT_MS, L"4321"); // typed, never confirmed
            destroy_result = g_api.Destroy(c.last ? &first : &second);
            closed = WaitClosed(d);
        });
        EXPECT_EQ(result, 0) << "the blocked ZunTransSetting returns";
        EXPECT_EQ(destroy_result, 0);
        EXPECT_TRUE(closed) << "the Destroy left the dialog open";
        EXPECT_EQ(WaitForSingleObject(worker, 0), c.last ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
            << (c.last ? "the worker had ended" : "the worker goes on");
        CloseHandle(worker);
        // The dialog went with its handle: the next request opens a new one
        // instead of bringing a dead window forward; closed as by Cancel,
        // the typed value was not taken.
        EXPECT_EQ(ShownInterval(), L"1000");
        if (!c.last)
            g_api.Destroy(&first);
    }
}

TEST(Dialog, OwnedByTheHostsSettingsWindow)
{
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

// The file a Notepad window shows, from its caption "FILE - Notepad", read
// once Notepad has handled its command line and waits for input.
std::wstring NotepadFile(HWND notepad)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(notepad, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    EXPECT_NE(process, nullptr);
    if (process != nullptr) {
        EXPECT_EQ(WaitForInputIdle(process, kDeadlineMs), 0u) << "Notepad never waited for input";
        CloseHandle(process);
    }
    wchar_t text[512] = {};
    GetWindowTextW(notepad, text, 512);
    std::wstring caption = text;
    return caption.substr(0, caption.find(L" - "));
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

// Every ShellExecuteW that the DLL makes, recorded through its import
// address table, then passed on.
struct ShellCall {
    HWND owner;
    std::wstring verb, file, parameters, directory;
    bool directory_given;
    int show;
};
std::vector<ShellCall> g_shell_calls;
decltype(&ShellExecuteW) g_real_shell_execute;

std::wstring OrNothing(LPCWSTR text) { return text != nullptr ? text : L""; }

HINSTANCE WINAPI RecordShellExecute(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                    LPCWSTR directory, INT show)
{
    g_shell_calls.push_back({owner, OrNothing(verb), OrNothing(file), OrNothing(parameters),
                             OrNothing(directory), directory != nullptr, show});
    return g_real_shell_execute(owner, verb, file, parameters, directory, show);
}

// The slot of the DLL's import address table that holds function of dll.
void **ImportSlot(HMODULE module, const char *dll, const char *function)
{
    BYTE *base = reinterpret_cast<BYTE *>(module);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS32 *>(
        base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
         imp->Name != 0; imp++) {
        if (lstrcmpiA(reinterpret_cast<char *>(base + imp->Name), dll) != 0)
            continue;
        DWORD lookup = imp->OriginalFirstThunk != 0 ? imp->OriginalFirstThunk : imp->FirstThunk;
        auto names = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + lookup);
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32)
                continue;
            auto by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<char *>(by_name->Name), function) == 0)
                return reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// Records the DLL's ShellExecuteW calls while it lives.
struct ShellExecuteRecorder {
    ShellExecuteRecorder()
    {
        g_shell_calls.clear();
        slot = ImportSlot(g_api.module, "SHELL32.dll", "ShellExecuteW");
        if (slot == nullptr)
            return;
        g_real_shell_execute = reinterpret_cast<decltype(&ShellExecuteW)>(*slot);
        Write(reinterpret_cast<void *>(&RecordShellExecute));
        installed = true;
    }
    ~ShellExecuteRecorder()
    {
        if (installed)
            Write(reinterpret_cast<void *>(g_real_shell_execute));
    }
    void Write(void *function)
    {
        DWORD old = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
        *slot = function;
        VirtualProtect(slot, sizeof *slot, old, &old);
    }
    void **slot = nullptr;
    bool installed = false;
};

// Presses Edit and returns the file the Notepad that it opened shows.
std::wstring EditShows()
{
    std::wstring shown;
    RunDialog([&](HWND d) {
        SendMessageW(d, WM_COMMAND, IDC_EDIT_CFG, 0);
        EXPECT_TRUE(IsWindow(d)) << "the dialog stays open";
        HWND notepad = WaitNotepad();
        EXPECT_NE(notepad, nullptr) << "no Notepad opened";
        if (notepad != nullptr)
            shown = NotepadFile(notepad);
        Press(d, IDCANCEL);
    });
    CloseNotepads();
    return shown;
}

TEST(Dialog, EditCreatesTheHeaderOnlyWhenMissingAndOpensNotepad)
{
    CloseNotepads();
    TempDirectory dir;
    ShellExecuteRecorder shell;
    ASSERT_TRUE(shell.installed) << "the DLL's import of ShellExecuteW was not found";

    EXPECT_EQ(EditShows(), L"nubrik.cfg") << "Notepad opened on another file, or none opened";
    // Started by its full path in the Windows directory, so that a
    // NOTEPAD.EXE where the host stands is never the one that runs.
    wchar_t windows[MAX_PATH];
    UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::wstring expect_file = windows;
    if (expect_file.back() != L'\\')
        expect_file += L'\\';
    expect_file += L"NOTEPAD.EXE";
    ASSERT_EQ(g_shell_calls.size(), 1u);
    const ShellCall &call = g_shell_calls[0];
    EXPECT_NE(call.owner, nullptr) << "the dialog owns what the shell shows";
    EXPECT_EQ(call.verb, L"open");
    EXPECT_EQ(lstrcmpiW(call.file.c_str(), expect_file.c_str()), 0)
        << "started " << Show(call.file);
    EXPECT_EQ(call.parameters, L"nubrik.cfg");
    EXPECT_TRUE(call.directory_given) << "the directory is \"\", not a null pointer";
    EXPECT_EQ(call.directory, L"");
    EXPECT_EQ(call.show, SW_RESTORE);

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
        EXPECT_EQ(EditShows(), L"nubrik.cfg");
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
        SendMessageW(d, WM_COMMAND, IDC_LOAD_CFG, 0);
        EXPECT_TRUE(IsWindow(d)) << "the dialog stays open";
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(Settle(&record, L"a<tag>b"), L"ab");
    g_api.Destroy(&record);
}

// A ZunTransSetting on a thread of its own, held inside the making of its
// dialog (the first window made on that thread, before WM_INITDIALOG) until
// released: the moment a Destroy on another thread could miss the dialog.
struct HeldSetting {
    HANDLE making = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    bool seen = false; // the first window made
    static HeldSetting *current;

    HeldSetting()
    {
        current = this;
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~HeldSetting()
    {
        SetEvent(release);
        if (thread != nullptr && WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
            HWND dialog = FindSettingsDialog(kDeadlineMs);
            if (dialog != nullptr)
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            WaitForSingleObject(thread, kDeadlineMs);
        }
        if (thread != nullptr)
            CloseHandle(thread);
        CloseHandle(making);
        CloseHandle(release);
        current = nullptr;
    }
    static LRESULT CALLBACK Hook(int code, WPARAM wparam, LPARAM lparam)
    {
        if (code == HCBT_CREATEWND && current != nullptr && !current->seen) {
            current->seen = true;
            SetEvent(current->making);
            WaitForSingleObject(current->release, kDeadlineMs);
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
    static DWORD WINAPI Run(LPVOID)
    {
        HHOOK hook = SetWindowsHookExW(WH_CBT, Hook, nullptr, GetCurrentThreadId());
        g_api.Setting(0);
        if (hook != nullptr)
            UnhookWindowsHookEx(hook);
        return 0;
    }
};
HeldSetting *HeldSetting::current = nullptr;

// A Setting on another thread whose dialog is still being made when a
// Destroy comes: the Destroy cannot find the dialog yet, and asks it to
// close once made, so that it never shows nor outlives the stop.
TEST(Dialog, DestroyClosesADialogStillBeingMade)
{
    struct Case {
        const char *what;
        bool last;
    };
    const Case cases[] = {{"a Destroy that leaves an instance", false}, {"the last Destroy", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory dir;
        HostRecord first = {}, second = {};
        g_api.Init(&first);
        if (!c.last)
            g_api.Init(&second);
        {
            HeldSetting setting;
            EXPECT_NE(setting.thread, nullptr);
            EXPECT_EQ(WaitForSingleObject(setting.making, kDeadlineMs), WAIT_OBJECT_0)
                << "the dialog was not being made";
            EXPECT_EQ(g_api.Destroy(c.last ? &first : &second), 0);
            SetEvent(setting.release);
            EXPECT_EQ(WaitForSingleObject(setting.thread, kDeadlineMs), WAIT_OBJECT_0)
                << "the dialog outlived the Destroy: its ZunTransSetting did not return";
        }
        if (!c.last)
            g_api.Destroy(&first);
        EXPECT_EQ(ShownInterval(), L"1000") << "the next request opens a dialog";
    }
}

// Counts the plug-in's calls of malloc while it lives: the DLL's import of
// msvcrt.dll's malloc (its import address table's slot) is pointed at a
// counter that calls the real one. Heap figures would not do: freed blocks
// stay in the heap's groups for reuse.
struct MallocCounter {
    static volatile LONG calls;
    static void *(__cdecl *real)(size_t);
    void **slot = nullptr;

    static void *__cdecl Counting(size_t bytes)
    {
        InterlockedIncrement(&calls);
        return real(bytes);
    }
    explicit MallocCounter(HMODULE module)
    {
        BYTE *base = reinterpret_cast<BYTE *>(module);
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY &dir =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
             d->Name != 0; d++) {
            if (lstrcmpiA(reinterpret_cast<const char *>(base + d->Name), "msvcrt.dll") != 0)
                continue;
            auto names = reinterpret_cast<const IMAGE_THUNK_DATA32 *>(base + d->OriginalFirstThunk);
            auto slots = reinterpret_cast<IMAGE_THUNK_DATA32 *>(base + d->FirstThunk);
            for (; names->u1.AddressOfData != 0; names++, slots++) {
                if ((names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0)
                    continue;
                auto by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(
                    base + names->u1.AddressOfData);
                if (lstrcmpA(reinterpret_cast<const char *>(by_name->Name), "malloc") == 0)
                    slot = reinterpret_cast<void **>(&slots->u1.Function);
            }
        }
        if (slot == nullptr)
            return;
        real = reinterpret_cast<void *(__cdecl *)(size_t)>(*slot);
        Write(reinterpret_cast<void *>(&Counting));
    }
    ~MallocCounter()
    {
        if (slot != nullptr)
            Write(reinterpret_cast<void *>(real));
    }
    void Write(void *function)
    {
        DWORD was = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
        *slot = function;
        VirtualProtect(slot, sizeof *slot, was, &was);
    }
    static LONG Calls() { return InterlockedCompareExchange(&calls, 0, 0); }
};
volatile LONG MallocCounter::calls = 0;
void *(__cdecl *MallocCounter::real)(size_t) = nullptr;

// The Load button of a dialog opened while the plug-in is stopped (before
// its first Init, as after its last Destroy) reads nothing: a stopped
// plug-in keeps no list, and the start reads the file anyway.
TEST(Dialog, LoadWhileStoppedKeepsNoList)
{
    TempDirectory dir;
    WriteFileBytes(L"nubrik.cfg", LittleEndian(StripListHeader() + L"<a>\r\n<b>\r\n<c>\r\n"));
    MallocCounter counter(g_api.module);
    ASSERT_NE(counter.slot, nullptr) << "nubrik.dll imports no malloc from msvcrt.dll";

    LONG before = MallocCounter::Calls();
    RunDialog([&](HWND d) {
        SendMessageW(d, WM_COMMAND, IDC_LOAD_CFG, 0);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(MallocCounter::Calls(), before) << "the Load of a stopped plug-in made a list";

    // The count sees a list: the first Init reads the same file, an entry
    // and its string each.
    HostRecord record = {};
    LONG before_init = MallocCounter::Calls();
    g_api.Init(&record);
    EXPECT_GE(MallocCounter::Calls(), before_init + 6) << "the first Init read no list";
    g_api.Destroy(&record);
}

std::wstring ReportText(HWND dialog)
{
    wchar_t text[512] = {};
    GetDlgItemTextW(dialog, IDC_LOAD_REPORT, text, 512);
    return text;
}

// What the last load read, when the dialog opens and after its Load button.
TEST(Dialog, ShowsWhatTheLastLoadRead)
{
    TempDirectory dir;
    WriteFileBytes(L"nubrik.cfg", LittleEndian(L"; a comment\r\n<a>\r\n<b>\r\n"
                                               L";nubrik: repeated-texts\r\n"));
    HostRecord record = {};
    g_api.Init(&record);
    std::wstring opened, reloaded;
    RunDialog([&](HWND d) {
        opened = ReportText(d);
        WriteFileBytes(L"nubrik.cfg", Utf8(L"<c>\n"));
        SendMessageW(d, WM_COMMAND, IDC_LOAD_CFG, 0);
        reloaded = ReportText(d);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(Show(opened), Show(L"Read: 2 strings, 1 switch, 0 rules, 0 errors"));
    EXPECT_EQ(Show(reloaded), Show(L"Read: 1 string, 0 switches, 0 rules, 0 errors"));
    g_api.Destroy(&record);
    std::wstring after;
    RunDialog([&](HWND d) {
        after = ReportText(d);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(Show(after), Show(L"nubrik.cfg is not loaded")) << "the last Destroy clears the list";
}

// Neither row cuts its longest text: each wraps, in the dialog's own font,
// within the height its control has (as a static of that style draws it).
TEST(Dialog, RowsHoldTheirLongestTexts)
{
    struct Case {
        const char *what;
        int id;
        std::wstring text;
    };
    const Case cases[] = {
        {"the report: counts and an error", IDC_LOAD_REPORT,
         L"Read: 1000 strings, 10 switches, 256 rules, 256 errors\r\n"
         L"line 799: lookbehind assertion is not fixed length at character 797 of the pattern"},
        {"the report: counts and a folder", IDC_LOAD_REPORT,
         L"Read: 0 strings, 0 switches, 0 rules, 0 errors\r\n"
         L"no nubrik.cfg in C:\\Program Files (x86)\\Text Hooker\\Plugins\\Translators\\"},
        {"the server: a port in use", IDC_SERVE_STATUS,
         L"WebSocket: port 65535 is in use; texts go to the clipboard"},
        {"the server: listening", IDC_SERVE_STATUS,
         L"WebSocket: ws://127.0.0.1:65535/, 16 of 16 clients"},
        {"the server: could not start", IDC_SERVE_STATUS,
         L"WebSocket: could not start; texts go to the clipboard"},
    };
    RunDialog([&](HWND d) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            HWND row = GetDlgItem(d, c.id);
            RECT client = {};
            GetClientRect(row, &client);
            HDC dc = GetDC(row);
            HGDIOBJ was = SelectObject(dc, HFONT(SendMessageW(row, WM_GETFONT, 0, 0)));
            RECT needed = client;
            DrawTextW(dc, c.text.c_str(), int(c.text.size()), &needed,
                      DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
            TEXTMETRICW metrics = {};
            GetTextMetricsW(dc, &metrics);
            SelectObject(dc, was);
            ReleaseDC(row, dc);
            EXPECT_LE(needed.bottom - needed.top, client.bottom - client.top)
                << Show(c.text) << " needs more lines than the row has";
            EXPECT_LE(needed.right - needed.left, client.right - client.left);
            EXPECT_GE((client.bottom - client.top) / metrics.tmHeight,
                      c.id == IDC_LOAD_REPORT ? 4 : 2)
                << "lines the row holds";
        }
        Press(d, IDCANCEL);
    });
}

// A start that finds no nubrik.cfg says so in the report row, with the
// full path of the folder it looked in: the host's current folder.
TEST(Dialog, ReportsAMissingFileWithTheFolderSearched)
{
    TempDirectory dir;
    wchar_t folder[MAX_PATH + 2] = {};
    DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
    ASSERT_GT(n, 0u);
    if (folder[n - 1] != L'\\')
        folder[n] = L'\\';
    HostRecord record = {};
    g_api.Init(&record);
    std::wstring missing, found;
    RunDialog([&](HWND d) {
        missing = ReportText(d);
        WriteFileBytes(L"nubrik.cfg", Utf8(L"<c>\n"));
        SendMessageW(d, WM_COMMAND, IDC_LOAD_CFG, 0);
        found = ReportText(d);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(Show(missing), Show(std::wstring(L"No nubrik.cfg in ") + folder));
    EXPECT_EQ(Show(found), Show(L"Read: 1 string, 0 switches, 0 rules, 0 errors"));
    g_api.Destroy(&record);
}

// A warning shows in the report row when there is no error; the wait line
// of the file is the Text Wait the dialog shows when it opens, OK changes
// it until the next load, and the next load sets the file's again.
TEST(Dialog, ShowsTheFilesWaitAndItsFirstWarning)
{
    TempDirectory dir;
    WriteFileBytes(L"nubrik.cfg", Utf8(L";nubrik: wait 300\n;nubrik: websocket 80\n"));
    HostRecord record = {};
    g_api.Init(&record);
    std::wstring report;
    RunDialog([&](HWND d) {
        report = ReportText(d);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(Show(report), Show(L"Read: 0 strings, 1 switch, 0 rules, 0 errors, 1 warning\r\n"
                                 L"line 2: warning: websocket 80: websocket takes nothing or a "
                                 L"port from 1024 to 65535; the line is a comment"));
    EXPECT_EQ(ShownInterval(), L"300");
    SetWaitInterval(2000);
    EXPECT_EQ(ShownInterval(), L"2000") << "OK changes it until the next load";
    RunDialog([&](HWND d) {
        SendMessageW(d, WM_COMMAND, IDC_LOAD_CFG, 0);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(ShownInterval(), L"300") << "the Load button reads the wait line again";
    g_api.Destroy(&record);
}

// The line at the dialog's foot: the WebSocket server's state as a load
// left it, refreshed while the dialog is open. A port this process holds
// itself stands for one that another program took.
TEST(Dialog, ShowsTheWebSocketServersState)
{
    TempDirectory dir;
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET taken = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length);
    std::wstring port = std::to_wstring(ntohs(address.sin_port));
    // A port that was free a moment ago, not the default one, which a run
    // of the tests beside this one may hold.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in free_address = {};
    free_address.sin_family = AF_INET;
    free_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof free_address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&free_address), sizeof free_address), 0);
    getsockname(probe, reinterpret_cast<sockaddr *>(&free_address), &length);
    closesocket(probe);
    std::wstring free_port = std::to_wstring(ntohs(free_address.sin_port));

    struct Case {
        const char *what;
        std::wstring cfg;
        std::wstring shown; // a part of the line
    };
    const Case cases[] = {
        {"no switch", L"", L"WebSocket: off"},
        {"a port in use", L";nubrik: websocket " + port + L"\r\n",
         L"port " + port + L" is in use; texts go to the clipboard"},
        {"a free port", L";nubrik: websocket " + free_port + L"\r\n",
         L"ws://127.0.0.1:" + free_port + L"/, 0 of 16 clients"},
    };
    HostRecord record = {};
    g_api.Init(&record);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(L"nubrik.cfg", LittleEndian(L"\uFEFF; a test\r\n" + c.cfg));
        std::wstring shown;
        RunDialog([&](HWND d) {
            SendMessageW(d, WM_COMMAND, IDC_LOAD_CFG, 0);
            wchar_t text[256] = {};
            for (int waited = 0; waited < kDeadlineMs; waited += 50) {
                GetDlgItemTextW(d, IDC_SERVE_STATUS, text, 256);
                if (wcsstr(text, c.shown.c_str()) != nullptr)
                    break;
                Sleep(50);
            }
            shown = text;
            Press(d, IDCANCEL);
        });
        EXPECT_NE(shown.find(c.shown), std::wstring::npos)
            << "the line shows " << Show(shown) << ", expected " << Show(c.shown);
    }
    g_api.Destroy(&record);
    closesocket(taken);
    WSACleanup();
}

} // namespace
