// Puts the cleaned text on the Windows clipboard as CF_UNICODETEXT (with
// no-history, marked to stay out of the clipboard history), and reads the
// clipboard's sequence number.
#include <windows.h>

#include <string.h>

#include "platform/platform.h"
#include "platform/win32.h"

// A clipboard monitor may hold the clipboard open for a moment just as the
// text settles. The worker tries again for about 100 ms before it gives the
// text up; the host's threads never wait on this.
enum { kOpenRetries = 10, kOpenRetryDelayMs = 10 };

static bool OpenClipboardPatiently()
{
    for (int attempt = 0;; attempt++) {
        if (OpenClipboard(nullptr))
            return true;
        if (attempt == kOpenRetries) {
            PlatformReportFailure(u"OpenClipboard", GetLastError());
            return false;
        }
        Sleep(kOpenRetryDelayMs);
    }
}

// Marks the text just put as one to keep out of the clipboard history and
// its cloud sync: the registered formats those features read, each a DWORD
// 0. Windows before 10 1809 ignores them; clipboard readers still see the
// text. A mark that cannot be put leaves the text as it is.
static void MarkKeptOutOfHistory()
{
    static const wchar_t *const kFormats[] = {L"CanIncludeInClipboardHistory",
                                              L"CanUploadToCloudClipboard"};
    for (const wchar_t *name : kFormats) {
        UINT format = RegisterClipboardFormatW(name);
        if (format == 0) {
            PlatformReportFailure(u"RegisterClipboardFormat", GetLastError());
            continue;
        }
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DWORD));
        if (block == nullptr) {
            PlatformReportFailure(u"GlobalAlloc", GetLastError());
            continue;
        }
        if (SetClipboardData(format, block) == nullptr) {
            PlatformReportFailure(u"SetClipboardData", GetLastError());
            GlobalFree(block);
        }
    }
}

bool PlatformClipboardPut(const char16_t *units, int32_t n, bool no_history)
{
    if (!OpenClipboardPatiently())
        return false;

    bool handed_over = false;
    if (!EmptyClipboard()) {
        PlatformReportFailure(u"EmptyClipboard", GetLastError());
    } else {
        // 4n + 1 zero-filled bytes: the zero fill behind the n units
        // terminates the text.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(n) * 4 + 1);
        if (block == nullptr) {
            PlatformReportFailure(u"GlobalAlloc", GetLastError());
        } else {
            void *data = GlobalLock(block);
            if (data == nullptr) {
                PlatformReportFailure(u"GlobalLock", GetLastError());
            } else {
                memcpy(data, units, size_t(n) * sizeof(char16_t));
                GlobalUnlock(block);
                handed_over = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
                if (!handed_over)
                    PlatformReportFailure(u"SetClipboardData", GetLastError());
            }
            if (handed_over && no_history)
                MarkKeptOutOfHistory();
            if (!handed_over)
                GlobalFree(block);
        }
    }
    CloseClipboard();
    return handed_over;
}

// The cleanup reads it right after CloseClipboard, not while the clipboard
// is still open: Wine moves the number on as it closes the clipboard too
// (by two after one EmptyClipboard and SetClipboardData, seen with Wine 8),
// so a number read inside would never be seen again. A write by another
// program in the instant between the close and the read would pass for
// ours; a clipboard monitor answers the update message far later.
uint32_t PlatformClipboardSequence() { return GetClipboardSequenceNumber(); }
