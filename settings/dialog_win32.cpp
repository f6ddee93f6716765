// The settings dialog: wait interval, the strip-list file to edit and
// reload, what its last load read and the WebSocket server's state. Runs
// modally on the host thread that calls ZunTransSetting.
#include <windows.h>
#include <shellapi.h>

#include "config/config.h"
#include "config/interval.h"
#include "platform/platform.h"
#include "platform/win32.h"
#include "resources/resource.h"
#include "settings/dialog.h"
#include "settings/load_report.h"

// The dialog's state, under g_settings_lock (DllMain makes it at attach):
// the open dialog, null while none is open (it is set at WM_INITDIALOG); a
// dialog being made, from its ZunTransSetting to WM_INITDIALOG; a close
// asked for while one was being made; and whether the plug-in runs, which
// the Load button needs.
static CRITICAL_SECTION g_settings_lock;
std::atomic<HWND> g_settings_dialog{nullptr};
static bool g_opening;
static bool g_close_asked;
static bool g_live;

void Win32SettingsLockCreate() { InitializeCriticalSection(&g_settings_lock); }
void Win32SettingsLockDelete() { DeleteCriticalSection(&g_settings_lock); }

// Forgets dialog as the open one, if it is.
static void ForgetDialog(HWND dialog)
{
    EnterCriticalSection(&g_settings_lock);
    HWND self = dialog;
    g_settings_dialog.compare_exchange_strong(self, nullptr);
    LeaveCriticalSection(&g_settings_lock);
}

// Loads the strip list for the Load button, unless the plug-in is stopped
// (before its first Init, or from its last Destroy on): the start loads
// the file anyway, and a stopped plug-in keeps no list. The lock keeps a
// stop from passing a load under way.
static void LoadWhileLive()
{
    EnterCriticalSection(&g_settings_lock);
    if (g_live)
        StripListLoad();
    LeaveCriticalSection(&g_settings_lock);
}

// GetWindowTextW capacity: 126 units of text and the NUL.
enum { kFieldCapacity = 127 };
// The load report's text: its counts (under 100 units), a line break and
// the first error or warning (kReportMessageCapacity units at most), or
// the missing file's folder (kReportFolderCapacity), and the NUL.
enum { kReportTextCapacity = kReportMessageCapacity + kReportFolderCapacity + 128 };

// Creates "nubrik.cfg" with its header unless a file of that name exists;
// an existing file, even an empty one, is left alone. CREATE_NEW makes the
// check and the creation one step.
static void CreateStripListFile()
{
    HANDLE file = CreateFileW(L"nubrik.cfg", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    unsigned char bytes[kStripListHeaderUnits * 2];
    for (int i = 0; i < kStripListHeaderUnits; i++) {
        bytes[2 * i] = (unsigned char)(kStripListHeader[i] & 0xFF);
        bytes[2 * i + 1] = (unsigned char)(kStripListHeader[i] >> 8);
    }
    DWORD written = 0;
    WriteFile(file, bytes, sizeof bytes, &written, nullptr);
    CloseHandle(file);
}

// Starts the system's Notepad on the file, by its full path so that a
// NOTEPAD.EXE in the host's current directory is never the one started.
static void OpenStripListFile(HWND dialog)
{
    wchar_t path[MAX_PATH + 16];
    UINT length = GetSystemWindowsDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    if (path[length - 1] != L'\\')
        path[length++] = L'\\';
    lstrcpyW(path + length, L"NOTEPAD.EXE");
    ShellExecuteW(dialog, L"open", path, L"nubrik.cfg", L"", SW_RESTORE);
}

// Shows what the last load read: counts, and the first error with its line
// number, its position in the pattern and the engine's message.
static void ShowLoadReport(HWND dialog)
{
    StripListReport report;
    StripListReportGet(&report);
    char16_t text[kReportTextCapacity];
    LoadReportText(&report, StripListLoaded(), text, kReportTextCapacity);
    SetWindowTextW(GetDlgItem(dialog, IDC_LOAD_REPORT), reinterpret_cast<const wchar_t *>(text));
}

// The WebSocket server's state, shown at the dialog's foot and refreshed
// while the dialog is open (a bind happens on the server's thread, a moment
// after the load that asked for it).
enum { kStatusTimer = 1, kStatusRefreshMs = 500 };

static void ShowServeStatus(HWND dialog)
{
    wchar_t status[kServeStatusCapacity];
    ServeStatusText(status, kServeStatusCapacity);
    wchar_t shown[kServeStatusCapacity];
    GetDlgItemTextW(dialog, IDC_SERVE_STATUS, shown, kServeStatusCapacity);
    if (lstrcmpW(status, shown) != 0)
        SetDlgItemTextW(dialog, IDC_SERVE_STATUS, status);
}

// The wait interval in the field, in decimal digits.
static void ShowInterval(HWND dialog, int32_t milliseconds)
{
    wchar_t digits[16];
    wsprintfW(digits, L"%d", int(milliseconds));
    SetWindowTextW(GetDlgItem(dialog, IDC_WAIT_MS), digits);
}

static INT_PTR CloseSettingsDialog(HWND dialog)
{
    KillTimer(dialog, kStatusTimer);
    ForgetDialog(dialog);
    EndDialog(dialog, 0);
    return TRUE;
}

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        // A Destroy on another thread that came while the dialog was being
        // made has asked it to close: it ends before it shows.
        EnterCriticalSection(&g_settings_lock);
        g_opening = false;
        bool close = g_close_asked;
        g_close_asked = false;
        if (!close)
            g_settings_dialog.store(dialog);
        LeaveCriticalSection(&g_settings_lock);
        if (close) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        ShowInterval(dialog, g_wait_interval.load());
        ShowLoadReport(dialog);
        ShowServeStatus(dialog);
        SetTimer(dialog, kStatusTimer, kStatusRefreshMs, nullptr);
        return TRUE;
    }
    case WM_TIMER:
        if (wparam == kStatusTimer)
            ShowServeStatus(dialog);
        return TRUE;
    case WM_DESTROY: {
        // However the dialog ends (OK, Cancel, its owner destroyed, a
        // WM_QUIT in its modal loop), its handle goes with it: no later
        // ZunTransSetting or Destroy may take a dead or reused handle for
        // the open dialog.
        ForgetDialog(dialog);
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK: {
            HWND edit = GetDlgItem(dialog, IDC_WAIT_MS);
            wchar_t field[kFieldCapacity];
            int length = GetWindowTextW(edit, field, kFieldCapacity);
            if (length < 0)
                length = 0;
            field[length < kFieldCapacity ? length : kFieldCapacity - 1] = 0;
            const char16_t *typed = reinterpret_cast<const char16_t *>(field);
            int32_t value = IntervalFromField(typed, length);
            if (length > 0 && IntervalParse(typed) != value) {
                // Outside 50..30000: the field shows the value OK would
                // store, selected, and the dialog stays open; a second OK
                // takes it, Cancel keeps the old one.
                ShowInterval(dialog, value);
                SendMessageW(dialog, WM_NEXTDLGCTL, WPARAM(edit), TRUE);
                return TRUE;
            }
            g_wait_interval.store(value);
            return CloseSettingsDialog(dialog);
        }
        case IDCANCEL:
            return CloseSettingsDialog(dialog);
        case IDC_EDIT_CFG:
            CreateStripListFile();
            OpenStripListFile(dialog);
            return FALSE;
        case IDC_LOAD_CFG:
            LoadWhileLive();
            ShowLoadReport(dialog);
            ShowServeStatus(dialog);
            return FALSE;
        }
        return FALSE;
    }
    return FALSE;
}

void SettingsRun()
{
    EnterCriticalSection(&g_settings_lock);
    HWND open = g_settings_dialog.load();
    bool other_opening = g_opening;
    if (open == nullptr && !other_opening) {
        g_opening = true;
        g_close_asked = false;
    }
    LeaveCriticalSection(&g_settings_lock);
    if (open != nullptr) {
        SetForegroundWindow(open);
        return;
    }
    if (other_opening)
        return; // another thread's request is making it: a second request
    HWND owner = FindWindowW(nullptr, L"Text Window Settings");
    DialogBoxParamW(g_module, MAKEINTRESOURCEW(IDD_SETTINGS), owner, SettingsDialogProc, 0);
    // Also when the dialog could not be made, and never reached WM_INITDIALOG.
    EnterCriticalSection(&g_settings_lock);
    g_opening = false;
    g_close_asked = false;
    LeaveCriticalSection(&g_settings_lock);
}

void PlatformSettingsClose()
{
    EnterCriticalSection(&g_settings_lock);
    HWND open = g_settings_dialog.load();
    if (open == nullptr && g_opening)
        g_close_asked = true;
    LeaveCriticalSection(&g_settings_lock);
    if (open != nullptr)
        SendMessageW(open, WM_COMMAND, IDCANCEL, 0);
}

void PlatformSettingsStarted()
{
    EnterCriticalSection(&g_settings_lock);
    g_live = true;
    LeaveCriticalSection(&g_settings_lock);
}

void PlatformSettingsStopped()
{
    EnterCriticalSection(&g_settings_lock);
    g_live = false;
    LeaveCriticalSection(&g_settings_lock);
    PlatformSettingsClose();
}
