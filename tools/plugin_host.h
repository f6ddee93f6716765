// Loads nubrik.dll the way a text-hooking host does: LoadLibraryW by path,
// then GetProcAddress by the decorated stdcall names. Shared by the demo
// host, the tests and the benchmarks.
#ifndef NUBRIK_PLUGIN_HOST_H
#define NUBRIK_PLUGIN_HOST_H

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <string>
#include <vector>

// The host's record: three 32-bit fields.
struct HostRecord {
    DWORD reserved;
    const wchar_t *text;
    LONG length;
};

struct PluginApi {
    HMODULE module;
    int(__stdcall *Init)(HostRecord *record);
    int(__stdcall *Translate)(HostRecord *record, const wchar_t *piece, int count);
    int(__stdcall *Destroy)(HostRecord *record);
    int(__stdcall *Setting)(int unused);
    int(__stdcall *CopySetting)(int unused1, int unused2);
};

// A path as given on a Unix command line (/x/y) becomes Z:\x\y, Wine's
// drive for the root; a Windows path is kept. Copies at most capacity - 1
// units and the NUL; false when the path did not fit.
inline bool HostPathCopy(const wchar_t *argument, wchar_t *path, size_t capacity)
{
    size_t n = 0;
    bool unix_path = argument[0] == L'/';
    if (unix_path && capacity > 2) {
        path[n++] = L'Z';
        path[n++] = L':';
    }
    size_t i = 0;
    for (; argument[i] != 0 && n + 1 < capacity; i++)
        path[n++] = unix_path && argument[i] == L'/' ? L'\\' : argument[i];
    if (capacity > 0)
        path[n] = 0;
    return capacity > 0 && argument[i] == 0 && (!unix_path || capacity > 2);
}

inline std::wstring HostPathFromArgument(const wchar_t *argument)
{
    std::wstring path(wcslen(argument) + 3, L'\0');
    HostPathCopy(argument, &path[0], path.size());
    path.resize(wcslen(path.c_str()));
    return path;
}

// GetProcAddress into a typed function pointer (through a generic function
// pointer type, which the compiler accepts without a cast warning).
template <typename Function> inline void Export(HMODULE module, const char *name, Function *out)
{
    *out = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Returns false, with api->module null, when the library or one of the
// exports is missing.
inline bool LoadPlugin(const wchar_t *path, PluginApi *api)
{
    *api = PluginApi();
    HMODULE module = LoadLibraryW(path);
    if (module == nullptr)
        return false;
    Export(module, "_ZunTransInit@4", &api->Init);
    Export(module, "_ZunTranslate@12", &api->Translate);
    Export(module, "_ZunTransDestroy@4", &api->Destroy);
    Export(module, "_ZunTransSetting@4", &api->Setting);
    Export(module, "_ZunTransCopySetting@8", &api->CopySetting);
    if (!api->Init || !api->Translate || !api->Destroy || !api->Setting || !api->CopySetting) {
        FreeLibrary(module);
        *api = PluginApi();
        return false;
    }
    api->module = module;
    return true;
}

inline bool LoadPlugin(const std::wstring &path, PluginApi *api)
{
    return LoadPlugin(path.c_str(), api);
}

// The clipboard's Unicode text, or an empty string when it holds none.
inline std::wstring ReadClipboardText()
{
    std::wstring text;
    for (int attempt = 0; attempt < 50; attempt++) {
        if (OpenClipboard(nullptr))
            break;
        if (attempt == 49)
            return text;
        Sleep(10);
    }
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data != nullptr) {
        const wchar_t *units = static_cast<const wchar_t *>(GlobalLock(data));
        if (units != nullptr) {
            text = units;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// The settings dialog, found by its caption. It counts as open once it is
// visible: the modal loop shows it after WM_INITDIALOG has filled in its
// field, so text typed earlier would be overwritten. Null at the deadline.
inline HWND FindSettingsDialog(int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        HWND dialog = FindWindowW(L"#32770", L"Nubrik Settings");
        if (dialog != nullptr && IsWindowVisible(dialog))
            return dialog;
        Sleep(10);
    }
    return nullptr;
}

// The ids of this process's threads.
inline std::vector<DWORD> ThreadIds()
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

// The one thread in after that is not in before: the worker that an Init
// started. 0 when there is none, or more than one.
inline DWORD NewThread(const std::vector<DWORD> &before, const std::vector<DWORD> &after)
{
    DWORD found = 0;
    for (DWORD id : after) {
        bool old = false;
        for (DWORD b : before)
            old = old || b == id;
        if (old)
            continue;
        if (found != 0)
            return 0;
        found = id;
    }
    return found;
}

#endif
