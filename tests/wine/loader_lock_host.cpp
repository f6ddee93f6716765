// A host DLL that ends the plug-in's last instance from its own DllMain when
// it is unloaded: a last Destroy under the loader lock, as a host's static
// destructors or DLL_PROCESS_DETACH code would call it.
#include <windows.h>

#include "tools/plugin_host.h"

static PluginApi *g_plugin;
static HostRecord *g_record;

// The Destroy that the unload of this DLL calls.
extern "C" __declspec(dllexport) void DestroyAtUnload(PluginApi *plugin, HostRecord *record)
{
    g_plugin = plugin;
    g_record = record;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr && g_plugin != nullptr)
        g_plugin->Destroy(g_record);
    return TRUE;
}
