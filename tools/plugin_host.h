// Loads nubrik.dll the way a text-hooking host does: LoadLibraryW by path,
// then GetProcAddress by the decorated stdcall names. Shared by the demo
// host, the tests and the benchmarks.
#ifndef NUBRIK_PLUGIN_HOST_H
#define NUBRIK_PLUGIN_HOST_H

#include <windows.h>

#include <string>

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
// drive for the root; a Windows path is kept.
inline std::wstring HostPathFromArgument(const wchar_t *argument)
{
    std::wstring path(argument);
    if (!path.empty() && path[0] == L'/') {
        path = L"Z:" + path;
        for (wchar_t &c : path)
            if (c == L'/')
                c = L'\\';
    }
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
inline bool LoadPlugin(const std::wstring &path, PluginApi *api)
{
    *api = PluginApi();
    HMODULE module = LoadLibraryW(path.c_str());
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

#endif
