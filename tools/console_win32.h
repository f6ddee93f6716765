// The standard streams of nubrik's Windows programs (nubrik-check.exe,
// nubrik-demo.exe): Unicode to a console whatever its code page, UTF-8 to
// a file or a pipe. Plain Win32 calls and fixed buffers, so that they run
// on Windows XP SP3 like the DLL.
#ifndef NUBRIK_CONSOLE_WIN32_H
#define NUBRIK_CONSOLE_WIN32_H

#include <windows.h>

#include <cstdint>

// Whether handle is a console's input or screen buffer.
bool ConsoleIs(HANDLE handle);

// Writes n units to handle: as they are to a console (WriteConsoleW); to
// anything else as UTF-8 (text/utf8.h), each LF as CR LF when crlf, as
// Notepad and the other programs of Windows read text files. A surrogate
// pair is never split between two writes. Safe on several threads at once.
void ConsoleWrite(HANDLE handle, const wchar_t *units, int32_t n, bool crlf);

#endif
