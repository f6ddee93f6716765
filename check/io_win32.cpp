// nubrik-check's files and standard streams on Windows: UTF-16 paths and
// arguments, Unicode on a console (ReadConsoleW, and WriteConsoleW through
// tools/console_win32.h), bytes from files and pipes, UTF-8 with CR LF to
// them. Plain Win32 calls and fixed buffers, so that it runs on Windows XP
// SP3 like the DLL.
#include <windows.h>

#include "check/check.h"
#include "platform/platform.h"
#include "tools/console_win32.h"

// The arguments in UTF-8: at most kArgumentCount, kArgumentBytes together.
enum { kArgumentCount = 64, kArgumentBytes = 32768 };
// A path in UTF-16, with its NUL.
enum { kPathUnits = 4096 };

void *CheckFileOpen(const char *path)
{
    static wchar_t wide[kPathUnits]; // the one thread's
    int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, kPathUnits);
    if (n <= 0)
        return nullptr;
    // A folder cannot be opened this way (it needs FILE_FLAG_BACKUP_SEMANTICS).
    HANDLE file = CreateFileW(wide, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

int32_t CheckFileRead(void *file, unsigned char *bytes, int32_t capacity)
{
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(file), bytes, DWORD(capacity), &got, nullptr))
        return 0;
    return int32_t(got);
}

bool CheckFileRewind(void *file)
{
    return SetFilePointer(static_cast<HANDLE>(file), 0, nullptr, FILE_BEGIN) == 0;
}

void CheckFileClose(void *file) { CloseHandle(static_cast<HANDLE>(file)); }

bool CheckStdinIsConsole() { return ConsoleIs(GetStdHandle(STD_INPUT_HANDLE)); }

int32_t CheckStdinReadConsole(char16_t *units, int32_t capacity)
{
    DWORD got = 0;
    if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), reinterpret_cast<wchar_t *>(units),
                      DWORD(capacity), &got, nullptr))
        return 0;
    return int32_t(got);
}

int32_t CheckStdinReadBytes(unsigned char *bytes, int32_t capacity)
{
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes, DWORD(capacity), &got, nullptr))
        return 0; // a pipe whose writer has gone, among others
    return int32_t(got);
}

void CheckWrite(int stream, const char16_t *units, int32_t n)
{
    HANDLE out = GetStdHandle(stream == kCheckOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    ConsoleWrite(out, reinterpret_cast<const wchar_t *>(units), n, true);
}

int32_t CheckCurrentFolder(char16_t *units, int32_t capacity)
{
    if (capacity < 2)
        return 0;
    wchar_t *wide = reinterpret_cast<wchar_t *>(units);
    DWORD n = GetCurrentDirectoryW(DWORD(capacity - 1), wide);
    if (n == 0 || n >= DWORD(capacity - 1)) {
        units[0] = 0;
        return 0;
    }
    if (wide[n - 1] != L'\\')
        wide[n++] = L'\\';
    wide[n] = 0;
    return int32_t(n);
}

int wmain(int argc, wchar_t **argv)
{
    static char bytes[kArgumentBytes];
    static const char *args[kArgumentCount];
    int count = 0;
    int used = 0;
    for (int i = 0; i < argc && count < kArgumentCount; i++) {
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, bytes + used, kArgumentBytes - used,
                                    nullptr, nullptr);
        if (n <= 0) {
            const char usage[] = "nubrik-check: the arguments are too long\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), usage, DWORD(sizeof usage - 1), &written,
                      nullptr);
            return 2;
        }
        args[count++] = bytes + used;
        used += n;
    }
    return CheckMain(count, args);
}
