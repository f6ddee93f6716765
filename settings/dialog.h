// The settings dialog, behind ZunTransSetting.
#ifndef NUBRIK_DIALOG_H
#define NUBRIK_DIALOG_H

#include <windows.h>

// Opens the modal dialog owned by the host's "Text Window Settings" window
// and returns when it closes; brings an open dialog to the front instead.
void SettingsRun();

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

#endif
