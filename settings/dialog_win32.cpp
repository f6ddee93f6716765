// The settings dialog: wait interval, and the strip-list file to edit and
// reload. Runs modally on the host thread that calls ZunTransSetting.
#include <windows.h>
#include <shellapi.h>

#include "pipeline/worker.h"
#include "platform/platform.h"
#include "platform/win32.h"
#include "resources/resource.h"
#include "serve/server.h"
#include "settings/dialog.h"
#include "settings/interval.h"
#include "striplist/striplist.h"

std::atomic<HWND> g_settings_dialog{nullptr};

// GetWindowTextW capacity: 126 units of text and the NUL.
enum { kFieldCapacity = 127 };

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

static INT_PTR CloseSettingsDialog(HWND dialog)
{
    KillTimer(dialog, kStatusTimer);
    g_settings_dialog.store(nullptr);
    EndDialog(dialog, 0);
    return TRUE;
}

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        g_settings_dialog.store(dialog);
        wchar_t digits[16];
        wsprintfW(digits, L"%d", int(g_wait_interval.load()));
        SetWindowTextW(GetDlgItem(dialog, IDC_WAIT_MS), digits);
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
        HWND self = dialog;
        g_settings_dialog.compare_exchange_strong(self, nullptr);
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK: {
            wchar_t field[kFieldCapacity];
            int length = GetWindowTextW(GetDlgItem(dialog, IDC_WAIT_MS), field, kFieldCapacity);
            if (length < 0)
                length = 0;
            field[length < kFieldCapacity ? length : kFieldCapacity - 1] = 0;
            g_wait_interval.store(
                IntervalFromField(reinterpret_cast<const char16_t *>(field), length));
            return CloseSettingsDialog(dialog);
        }
        case IDCANCEL:
            return CloseSettingsDialog(dialog);
        case IDC_EDIT_CFG:
            CreateStripListFile();
            OpenStripListFile(dialog);
            return FALSE;
        case IDC_LOAD_CFG:
            StripListLoad();
            ShowServeStatus(dialog);
            return FALSE;
        }
        return FALSE;
    }
    return FALSE;
}

void SettingsRun()
{
    HWND open = g_settings_dialog.load();
    if (open != nullptr) {
        SetForegroundWindow(open);
        return;
    }
    HWND owner = FindWindowW(nullptr, L"Text Window Settings");
    DialogBoxParamW(g_module, MAKEINTRESOURCEW(IDD_SETTINGS), owner, SettingsDialogProc, 0);
}

void PlatformSettingsClose()
{
    HWND open = g_settings_dialog.load();
    if (open != nullptr)
        SendMessageW(open, WM_COMMAND, IDCANCEL, 0);
}
