// Console or UTF-8 output for nubrik's Windows programs.
#include "tools/console_win32.h"

#include "text/units.h"
#include "text/utf8.h"

// One write: kSliceUnits units, each at most three bytes (an LF made CR LF
// is two).
enum { kSliceUnits = 1024, kSliceBytes = 3 * kSliceUnits };

bool ConsoleIs(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

// UTF-8 of units[0, n), with LF as CR LF when crlf; at most kSliceBytes.
static int32_t Encode(const char16_t *units, int32_t n, bool crlf, unsigned char *bytes)
{
    int32_t w = 0;
    for (int32_t from = 0; from < n;) {
        int32_t to = from;
        while (to < n && !(crlf && units[to] == u'\n'))
            to++;
        w += Utf8EncodeUnits(units + from, to - from, bytes + w, kSliceBytes - w);
        if (to < n) {
            bytes[w++] = '\r';
            bytes[w++] = '\n';
            to++;
        }
        from = to;
    }
    return w;
}

void ConsoleWrite(HANDLE handle, const wchar_t *units, int32_t n, bool crlf)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || n <= 0)
        return;
    bool console = ConsoleIs(handle);
    const char16_t *text = reinterpret_cast<const char16_t *>(units);
    unsigned char bytes[kSliceBytes];
    for (int32_t at = 0; at < n;) {
        int32_t slice = n - at < kSliceUnits ? n - at : kSliceUnits;
        if (slice == kSliceUnits && IsHighSurrogate(text[at + slice - 1]))
            slice--;
        DWORD written = 0;
        if (console) {
            WriteConsoleW(handle, units + at, DWORD(slice), &written, nullptr);
        } else {
            int32_t length = Encode(text + at, slice, crlf, bytes);
            for (int32_t done = 0; done < length; done += int32_t(written))
                if (!WriteFile(handle, bytes + done, DWORD(length - done), &written, nullptr) ||
                    written == 0)
                    return;
        }
        at += slice;
    }
}
