// State shared by the Win32 bindings of the plug-in.
#ifndef NUBRIK_WIN32_H
#define NUBRIK_WIN32_H

#include <windows.h>

#include <atomic>
#include <cstdint>

// The library's own instance handle, kept by DllMain at process attach.
extern HINSTANCE g_module;

// The open settings dialog; null while no dialog is open.
extern std::atomic<HWND> g_settings_dialog;

// The strip-list lock, a critical section: DllMain creates it at process
// attach and deletes it at a detach by FreeLibrary, so that it is usable
// for the library's whole life, before the first Init and after the last
// Destroy too.
void Win32StripLockCreate();
void Win32StripLockDelete();

// Whether a worker was started and has not yet returned from its function;
// while it has not, it may hold the strip-list lock.
bool Win32WorkerAlive();

// The WebSocket server's line for the settings dialog (serve/server_win32.cpp):
// off, listening (its address and clients), its port in use, or failed.
// capacity includes the NUL; the text is cut to fit.
enum { kServeStatusCapacity = 128 };
void ServeStatusText(wchar_t *out, int32_t capacity);

// The settings dialog's lock (settings/dialog_win32.cpp), with the same life.
void Win32SettingsLockCreate();
void Win32SettingsLockDelete();

// The one failure log of the Win32 layer: tells a debugger (through
// OutputDebugStringW) that the call named what failed with the error code
// Windows gave for it, as "nubrik: OpenClipboard failed: error 5". Nothing
// else follows from it: the caller handles the failure as before.
void PlatformReportFailure(const char16_t *what, unsigned long code);

#endif
