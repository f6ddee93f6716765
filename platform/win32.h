// State shared by the Win32 bindings of the plug-in.
#ifndef NUBRIK_WIN32_H
#define NUBRIK_WIN32_H

#include <windows.h>

#include <atomic>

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

// The settings dialog's lock (settings/dialog_win32.cpp), with the same life.
void Win32SettingsLockCreate();
void Win32SettingsLockDelete();

// Reports a failing system call through the debug output: "nubrik: WHAT
// failed (error CODE)", with the code GetLastError or WSAGetLastError gave.
void PlatformReportFailure(const char16_t *what, unsigned long code);

#endif
