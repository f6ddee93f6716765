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
// True from the worker's start until its function has returned: the time
// the worker may hold the strip-list lock.
static std::atomic<bool> g_worker_alive{false};
// Set by the worker when its function has returned, before its thread
// ends; null when it could not be made (the join then waits for the
// thread). The worker holds the library while it ends: g_worker_pinned.
static HANDLE g_worker_done;
static bool g_worker_pinned;

// How long the last Destroy waits for the worker's thread to end once the
// worker's work is done. The end of a thread waits for the loader lock:
// under it (a Destroy from a DllMain) the wait would never end; the thread
// ends when the lock is free again and holds the library until then.
enum { kThreadEndWaitMs = 3000 };

void PlatformIntakeLockCreate() { InitializeCriticalSection(&g_intake_lock); }
void PlatformIntakeLockDelete() { DeleteCriticalSection(&g_intake_lock); }
void PlatformIntakeLockEnter() { EnterCriticalSection(&g_intake_lock); }
void PlatformIntakeLockLeave() { LeaveCriticalSection(&g_intake_lock); }

void Win32StripLockCreate() { InitializeCriticalSection(&g_strip_lock); }
void Win32StripLockDelete() { DeleteCriticalSection(&g_strip_lock); }
void PlatformStripLockEnter() { EnterCriticalSection(&g_strip_lock); }
bool PlatformStripLockTry() { return TryEnterCriticalSection(&g_strip_lock) != 0; }
void PlatformStripLockLeave() { LeaveCriticalSection(&g_strip_lock); }

// The worker holds a reference to the library (its argument, the module
// handle, or null when none could be taken) and drops it as it ends, with
// FreeLibraryAndExitThread, which returns to no code of the library. A host
// that calls FreeLibrary without the last Destroy thus leaves the library
// loaded and the worker running (a leak) instead of unmapping the code the
// worker runs.
static DWORD WINAPI WorkerThreadProc(LPVOID argument)
{
    HANDLE done = g_worker_done; // set before the thread was made
    g_worker_function(nullptr);
    g_worker_alive.store(false);
    if (done != nullptr)
        SetEvent(done);
    HMODULE pin = static_cast<HMODULE>(argument);
    if (pin != nullptr)
        FreeLibraryAndExitThread(pin, 0);
    return 0;
}

bool Win32WorkerAlive() { return g_worker_alive.load(); }

bool PlatformWorkerStart(void (*thread_function)(void *))
{
    g_worker_function = thread_function;
    g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_stop_set.store(false);
    // Taken on this thread, before the worker exists, so that no FreeLibrary
    // can come between its start and its reference.
    HMODULE pin = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&WorkerThreadProc), &pin))
        pin = nullptr;
    g_worker_pinned = pin != nullptr;
    g_worker_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_worker_alive.store(true);
    g_worker_handle = CreateThread(nullptr, 0, WorkerThreadProc, pin, 0, nullptr);
    if (g_worker_handle != nullptr)
        return true;
    g_worker_alive.store(false);
    if (pin != nullptr)
        FreeLibrary(pin);
    if (g_worker_done != nullptr)
        CloseHandle(g_worker_done);
    g_worker_done = nullptr;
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
    //
    // What is waited for is the end of the worker's work (its function has
    // returned, and it runs no more code of the library but its last call,
    // FreeLibraryAndExitThread), then the end of its thread, for a bounded
    // time when the worker holds the library: see kThreadEndWaitMs.
    HANDLE work_done = g_worker_done != nullptr ? g_worker_done : g_worker_handle;
    for (;;) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        if (MsgWaitForMultipleObjects(1, &work_done, FALSE, INFINITE, QS_SENDMESSAGE) !=
            WAIT_OBJECT_0 + 1)
            break;
    }
    WaitForSingleObject(work_done, INFINITE); // at once, unless the wait above failed
    bool bounded = g_worker_pinned && g_worker_done != nullptr;
    WaitForSingleObject(g_worker_handle, bounded ? DWORD(kThreadEndWaitMs) : INFINITE);
    CloseHandle(g_worker_handle);
    g_worker_handle = nullptr;
    if (g_worker_done != nullptr)
        CloseHandle(g_worker_done);
    g_worker_done = nullptr;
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

void PlatformDebugText(const char16_t *text)
{
    OutputDebugStringW(reinterpret_cast<const wchar_t *>(text));
}

void PlatformReportFailure(const char16_t *what, unsigned long code)
{
    wchar_t text[192];
    wsprintfW(text, L"nubrik: %.120s failed (error %lu)\n", reinterpret_cast<const wchar_t *>(what),
              code);
    OutputDebugStringW(text);
}
