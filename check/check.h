// nubrik-check: runs the cleanup of nubrik.dll on sample texts, without a
// host, so that a user sees what a nubrik.cfg does to them.
//
//   nubrik-check [--cfg FILE] [--escapes] [TEXTS]
//
// check.cpp holds the tool itself over UTF-8 arguments and UTF-16 texts;
// platform_check.cpp binds the core's seam for it (no threads, no real
// clipboard); io_posix.cpp and io_win32.cpp give it files and the standard
// streams of the system it runs on.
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
// as they are to a console (WriteConsoleW), as UTF-8 to anything else.
enum { kCheckOut = 1, kCheckErr = 2 };
void CheckWrite(int stream, const char16_t *units, int32_t n);

// UTF-8 from units: a surrogate pair gives one four-byte sequence, a lone
// surrogate U+FFFD. Writes at most capacity bytes, never a sequence cut in
// two; returns the bytes written.
int32_t Utf8FromUnits(const char16_t *units, int32_t n, unsigned char *bytes, int32_t capacity);

// Units from UTF-8: each malformed byte gives U+FFFD, a code point above
// U+FFFF a surrogate pair. Writes at most capacity units, never a pair cut
// in two; returns the units written.
int32_t UnitsFromUtf8(const unsigned char *bytes, int32_t n, char16_t *units, int32_t capacity);

#endif
