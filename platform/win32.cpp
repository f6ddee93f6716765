// The platform seam inside nubrik.dll: the two critical sections, the worker
// thread and its stop event, the runtime heap and the strip-list file.
#include <windows.h>

#include <share.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/win32.h"

static CRITICAL_SECTION g_intake_lock; // exists while the plug-in runs
static CRITICAL_SECTION g_strip_lock;  // exists from DLL load to unload
static HANDLE g_worker_handle;         // null while no worker was started
static void (*g_worker_function)(void *);
// The worker's stop signal: the flag, and a manual-reset event that wakes a
// sleeping worker. The event exists from Start to Join; without one (it
// could not be made) the worker sleeps its whole interval and sees the flag
// afterwards, as slow as a plain Sleep but just as correct.
static HANDLE g_stop_event;
static std::atomic<bool> g_stop_set{true};

void PlatformIntakeLockCreate() { InitializeCriticalSection(&g_intake_lock); }
void PlatformIntakeLockDelete() { DeleteCriticalSection(&g_intake_lock); }
void PlatformIntakeLockEnter() { EnterCriticalSection(&g_intake_lock); }
void PlatformIntakeLockLeave() { LeaveCriticalSection(&g_intake_lock); }

void Win32StripLockCreate() { InitializeCriticalSection(&g_strip_lock); }
void Win32StripLockDelete() { DeleteCriticalSection(&g_strip_lock); }
void PlatformStripLockEnter() { EnterCriticalSection(&g_strip_lock); }
bool PlatformStripLockTry() { return TryEnterCriticalSection(&g_strip_lock) != 0; }
void PlatformStripLockLeave() { LeaveCriticalSection(&g_strip_lock); }

static DWORD WINAPI WorkerThreadProc(LPVOID argument)
{
    g_worker_function(argument);
    return 0;
}

bool PlatformWorkerStart(void (*thread_function)(void *))
{
    g_worker_function = thread_function;
    g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_stop_set.store(false);
    g_worker_handle = CreateThread(nullptr, 0, WorkerThreadProc, nullptr, 0, nullptr);
    if (g_worker_handle != nullptr)
        return true;
    g_stop_set.store(true);
    if (g_stop_event != nullptr)
        CloseHandle(g_stop_event);
    g_stop_event = nullptr;
    return false;
}

void PlatformWorkerSignalStop()
{
    if (g_worker_handle == nullptr)
        return;
    g_stop_set.store(true);
    if (g_stop_event != nullptr)
        SetEvent(g_stop_event);
}

bool PlatformWorkerWait(int32_t milliseconds)
{
    if (g_stop_set.load())
        return true;
    DWORD timeout = milliseconds > 0 ? DWORD(milliseconds) : 0;
    if (g_stop_event != nullptr)
        WaitForSingleObject(g_stop_event, timeout);
    else
        Sleep(timeout);
    return g_stop_set.load();
}

bool PlatformWorkerStopping() { return g_stop_set.load(); }

void PlatformWorkerJoin()
{
    if (g_worker_handle == nullptr)
        return;
    // The worker may be inside EmptyClipboard, which sends WM_DESTROYCLIPBOARD
    // to the clipboard's owner and waits until it is handled. When the owner
    // is a window of this thread, a plain wait would leave the two threads
    // waiting on each other; so messages sent to this thread are handled
    // while it waits. Posted messages and input stay in the queue.
    //
    // The wait wakes only for messages that arrived since the thread last
    // looked at its queue; one that is already waiting (the host may have
    // looked with GetQueueStatus without handling it) is handled first.
    // A window procedure that runs here may call the exports: the
    // lifecycle keeps those calls apart from the stop under way.
    for (;;) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        if (MsgWaitForMultipleObjects(1, &g_worker_handle, FALSE, INFINITE, QS_SENDMESSAGE) !=
            WAIT_OBJECT_0 + 1)
            break;
    }
    WaitForSingleObject(g_worker_handle, INFINITE); // at once, unless the wait above failed
    CloseHandle(g_worker_handle);
    g_worker_handle = nullptr;
    if (g_stop_event != nullptr)
        CloseHandle(g_stop_event);
    g_stop_event = nullptr;
}

void *PlatformAlloc(size_t bytes) { return malloc(bytes); }
void PlatformFree(void *block) { free(block); }

void *PlatformCfgOpen() { return _wfsopen(L"nubrik.cfg", L"rb", _SH_DENYNO); }

int32_t PlatformCfgRead(void *file, unsigned char *bytes, int32_t capacity)
{
    return int32_t(fread(bytes, 1, size_t(capacity), static_cast<FILE *>(file)));
}

bool PlatformCfgRewind(void *file) { return fseek(static_cast<FILE *>(file), 0, SEEK_SET) == 0; }

void PlatformCfgClose(void *file) { fclose(static_cast<FILE *>(file)); }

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

void PlatformDebugText(const char16_t *text)
{
    OutputDebugStringW(reinterpret_cast<const wchar_t *>(text));
}
