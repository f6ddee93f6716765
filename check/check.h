// nubrik-check: runs the cleanup of nubrik.dll on sample texts, without a
// host, so that a user sees what a nubrik.cfg does to them.
//
//   nubrik-check [--cfg FILE] [--escapes] [TEXTS]
//   nubrik-check --help | /?
//
// check.cpp holds the tool itself over UTF-8 arguments and UTF-16 texts;
// platform_check.cpp binds the core's seam for it (no threads, no real
// clipboard); io_posix.cpp and io_win32.cpp give it files and the standard
// streams of the system it runs on. UTF-8 is text/utf8.h's.
#ifndef NUBRIK_CHECK_H
#define NUBRIK_CHECK_H

#include <cstdint>

// The tool: argv[1..argc-1] in UTF-8. Returns the exit status: 0 when the
// file was read without errors, 1 when some line of it was an error, 2 when
// a file named by --cfg cannot be read or an argument is wrong.
int CheckMain(int argc, const char *const *argv);

// The strip-list file the seam's PlatformCfgOpen opens: a UTF-8 path,
// "nubrik.cfg" in the current folder until set.
void CheckSetCfgPath(const char *path);

// The clipboard of the seam: how many texts were put on it so far, and the
// last of them (n units in *n, not NUL-terminated).
uint32_t CheckClipboardWrites();
const char16_t *CheckClipboardText(int32_t *n);

// Files by UTF-8 path, read as raw bytes. Open returns null when the file
// cannot be opened for reading (a folder among them); Read returns the
// bytes read, 0 at the end or on an error.
void *CheckFileOpen(const char *path);
int32_t CheckFileRead(void *file, unsigned char *bytes, int32_t capacity);
bool CheckFileRewind(void *file);
void CheckFileClose(void *file);

// Standard input. On a console it gives units as typed (ReadConsoleW): the
// console reader returns how many, 0 at the end. Anything else gives bytes.
bool CheckStdinIsConsole();
int32_t CheckStdinReadConsole(char16_t *units, int32_t capacity);
int32_t CheckStdinReadBytes(unsigned char *bytes, int32_t capacity);

// Writes units to standard output (stream 1) or standard error (stream 2):
// as they are to a console (WriteConsoleW), as UTF-8 to anything else, on
// Windows with each LF as CR LF.
enum { kCheckOut = 1, kCheckErr = 2 };
void CheckWrite(int stream, const char16_t *units, int32_t n);

// The full path of the current folder with its separator at the end
// ("/home/aiko/", "C:\Games\"), NUL-terminated; 0 units when it cannot
// be told or does not fit.
int32_t CheckCurrentFolder(char16_t *units, int32_t capacity);

#endif
