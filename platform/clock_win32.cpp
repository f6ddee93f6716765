// The monotonic clock of the seam on Windows, for the pattern rules' time
// budget: nubrik.dll and nubrik-check.exe both run on it.
#include <windows.h>

#include "platform/platform.h"

int64_t PlatformMicroseconds()
{
    static LARGE_INTEGER frequency; // the same for the whole run of the system
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    if (frequency.QuadPart == 0)
        return int64_t(GetTickCount()) * 1000;
    return int64_t(now.QuadPart / frequency.QuadPart * 1000000 +
                   now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}
