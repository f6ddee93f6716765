// Puts the cleaned text on the Windows clipboard as CF_UNICODETEXT, and
// reads the clipboard's sequence number.
#include <windows.h>

#include <string.h>

#include "platform/platform.h"

// A clipboard monitor may hold the clipboard open for a moment just as the
// text settles. The worker tries again for about 100 ms before it gives the
// text up; the host's threads never wait on this.
enum { kOpenRetries = 10, kOpenRetryDelayMs = 10 };

static bool OpenClipboardPatiently()
{
    for (int attempt = 0;; attempt++) {
        if (OpenClipboard(nullptr))
            return true;
        if (attempt == kOpenRetries)
            return false;
        Sleep(kOpenRetryDelayMs);
    }
}

bool PlatformClipboardPut(const char16_t *units, int32_t n)
{
    if (!OpenClipboardPatiently())
        return false;

    bool handed_over = false;
    if (EmptyClipboard()) {
        // 4n + 1 zero-filled bytes: the zero fill behind the n units
        // terminates the text.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(n) * 4 + 1);
        if (block != nullptr) {
            void *data = GlobalLock(block);
            if (data != nullptr) {
                memcpy(data, units, size_t(n) * sizeof(char16_t));
                GlobalUnlock(block);
                handed_over = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
            }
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
