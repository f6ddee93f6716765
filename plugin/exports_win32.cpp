// The five exports of nubrik.dll and its entry point. The exported names
// and ordinals come from nubrik.def; nothing here is dllexport.
#include <windows.h>

#include "platform/win32.h"
#include "plugin/plugin.h"
#include "settings/dialog.h"

static_assert(sizeof(TransRecord) == 12, "the host's record is three 32-bit fields");
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows text is UTF-16");

HINSTANCE g_module;

extern "C" {

// The strip-list lock lives from the attach to the detach. A detach with a
// non-null reserved argument comes with the process ending: its other
// threads are gone already, perhaps one of them inside the lock, and the
// system takes back all memory, so the lock is left as it is. A detach by
// FreeLibrary comes after the last Destroy (the host destroys every
// instance before it unloads the library), when no thread can hold it. A
// running worker holds a reference to the library, so a FreeLibrary
// without the last Destroy unloads nothing; should a detach come while a
// worker is alive all the same, its locks are left as they are too.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        Win32StripLockCreate();
        Win32SettingsLockCreate();
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr && !Win32WorkerAlive()) {
        Win32SettingsLockDelete();
        Win32StripLockDelete();
    }
    return TRUE;
}

int __stdcall ZunTransInit(TransRecord *record)
{
    PluginInit(record);
    return 0;
}

int __stdcall ZunTranslate(TransRecord *record, const char16_t *piece, int count)
{
    PluginTranslate(record, piece, count);
    return 0;
}

int __stdcall ZunTransDestroy(TransRecord *record)
{
    PluginDestroy(record);
    return 0;
}

int __stdcall ZunTransSetting(int)
{
    SettingsRun();
    return 0;
}

int __stdcall ZunTransCopySetting(int, int) { return 0; }

} // extern "C"
