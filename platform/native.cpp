// The platform seam over the C++ standard library, for native builds: tests
// under the sanitizers, fuzzers and benchmarks. The clipboard is a list of
// the texts put on it; the strip-list file is read with stdio.
#include "platform/native.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"

// Simulates the operating system's side with static state that tests can script and inspect: the
// Platform functions serve the pipeline, while the Native functions arm failures, hold writes
// back, install hooks and read what was recorded. The worker is a std::thread steered by a stop
// flag and a condition variable, and has to be joined before the next start. Clipboard, server and
// debug records each have their own mutex, so a test thread can look while the worker writes. A
// hook is cleared as it is taken, so one arming gives one run.
static std::mutex g_intake_mutex;
static std::atomic<bool> g_intake_exists{false};
static std::mutex g_strip_mutex;
static std::thread g_worker;
// The worker's stop signal, set while no worker runs.
static std::mutex g_stop_mutex;
static std::condition_variable g_stop_changed;
// Atomic because PlatformWorkerStopping reads it without the mutex; writers still hold
// g_stop_mutex for the sake of the wait.
static std::atomic<bool> g_stop_set{true};
static std::atomic<void (*)()> g_before_stop{nullptr};
static std::atomic<bool> g_fail_worker_start{false};
// Allocations that still succeed before one fails; -1 means no failure is armed.
static std::atomic<int32_t> g_alloc_countdown{-1};
static std::atomic<int32_t> g_settings_close_count{0};
static std::atomic<bool> g_settings_live{false};
static void (*g_settings_stop_hook)();

static std::mutex g_clipboard_mutex;
static std::condition_variable g_clipboard_changed;
static std::vector<std::u16string> g_clipboard;
static std::vector<bool> g_clipboard_no_history; // each text's mark, in order
static bool g_clipboard_blocked;                 // writes wait while it is set
static int g_clipboard_writers;                  // writes under way, waiting or not
// The sequence number: moves on with every text put and every write of
// "another program"; never goes back, not even on a reset of the list.
static uint32_t g_clipboard_sequence = 1;
static int32_t g_clipboard_failures;      // writes still to fail, 0 when none
static bool g_clipboard_sequence_unknown; // the number reads as 0

// The mutex itself is static, so creating and deleting the lock only moves this flag, which
// PlatformIntakeLockEnter checks.
void PlatformIntakeLockCreate() { g_intake_exists.store(true); }
void PlatformIntakeLockDelete() { g_intake_exists.store(false); }

void PlatformIntakeLockEnter()
{
    if (!g_intake_exists.load())
        std::abort(); // a use outside the lock's life is a bug worth a crash here
    g_intake_mutex.lock();
}

void PlatformIntakeLockLeave() { g_intake_mutex.unlock(); }

static std::atomic<void (*)()> g_before_strip_lock{nullptr};
static std::atomic<void (*)()> g_after_strip_lock{nullptr};
static std::atomic<void (*)()> g_before_strip_unlock{nullptr};
static std::atomic<void (*)()> g_after_strip_unlock{nullptr};
// Counts threads from just before the lock call until they own the mutex, so an uncontended entry
// also shows up here for a moment.
static std::atomic<int32_t> g_strip_waiters{0};
static std::mutex g_debug_mutex;
static std::u16string g_debug_texts;

static void BeforeStripLock()
{
    // The exchange hands the hook to one thread even when several arrive together. It runs before
    // the mutex is requested, so it may take and release the strip lock through the raw calls of
    // another thread without blocking this one.
    void (*hook)() = g_before_strip_lock.exchange(nullptr);
    if (hook != nullptr)
        hook();
}

void PlatformStripLockEnter()
{
    BeforeStripLock();
    g_strip_waiters.fetch_add(1);
    g_strip_mutex.lock();
    g_strip_waiters.fetch_sub(1);
    // This hook runs with the strip lock held. The mutex is not recursive, so the hook must not
    // enter the lock again on this thread.
    void (*hook)() = g_after_strip_lock.exchange(nullptr);
    if (hook != nullptr)
        hook();
}
void PlatformStripLockLeave()
{
    // Both taken before the unlock, so that only this leave runs them.
    void (*before)() = g_before_strip_unlock.exchange(nullptr);
    // Unlike the hook before it, this one runs once the mutex is free, so another thread may
    // already own the lock by then.
    void (*after)() = g_after_strip_unlock.exchange(nullptr);
    if (before != nullptr)
        before();
    g_strip_mutex.unlock();
    if (after != nullptr)
        after();
}

bool PlatformWorkerStart(void (*thread_function)(void *))
{
    // A simulated failure uses up its arming and returns before the stop flag is touched, so with
    // no worker running the flag stays set.
    if (g_fail_worker_start.exchange(false))
        return false;
    {
        std::lock_guard<std::mutex> hold(g_stop_mutex);
        // Cleared before the thread exists: WorkerMain asks PlatformWorkerStopping first and would
        // return without a cycle if it saw the flag from the previous stop.
        g_stop_set.store(false);
    }
    // Assigning over a std::thread that is still joinable calls std::terminate, so an earlier
    // worker must have gone through PlatformWorkerJoin.
    g_worker = std::thread(thread_function, nullptr);
    return true;
}

void PlatformWorkerSignalStop()
{
    // Without a worker the call does nothing, and an armed hook stays armed for a later stop.
    if (!g_worker.joinable())
        return;
    // Runs before the flag is set and without g_stop_mutex, so the worker can go on cycling and
    // waiting while the hook is busy.
    void (*hook)() = g_before_stop.exchange(nullptr);
    if (hook != nullptr)
        hook();
    {
        // Setting the flag under the mutex keeps the wake-up from being lost: otherwise it could
        // change between the waiter's check of the predicate and its going to sleep, and the
        // worker would sleep out its whole interval.
        std::lock_guard<std::mutex> hold(g_stop_mutex);
        g_stop_set.store(true);
    }
    g_stop_changed.notify_all();
}

bool PlatformWorkerWait(int32_t milliseconds)
{
    std::unique_lock<std::mutex> hold(g_stop_mutex);
    // The predicate is checked before sleeping, so a stop already signalled returns at once, and
    // spurious wake-ups do not end the sleep. A negative interval counts as 0.
    g_stop_changed.wait_for(hold, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0),
                            [] { return g_stop_set.load(); });
    return g_stop_set.load();
}

bool PlatformWorkerStopping() { return g_stop_set.load(); }

void PlatformWorkerJoin()
{
    // After the join the thread is no longer joinable, so a second stop passes through both the
    // signal and the join without effect.
    if (g_worker.joinable())
        g_worker.join();
}

void *PlatformAlloc(size_t bytes)
{
    int32_t left = g_alloc_countdown.load();
    while (left >= 0) {
        // The exchange makes concurrent allocations each use up a different count; on failure it
        // reloads left and the loop tries again. Armed with 2, the counter goes 2, 1, 0 over two
        // successes, the third call takes it to -1 and returns null, and later calls succeed
        // again.
        if (g_alloc_countdown.compare_exchange_weak(left, left - 1)) {
            if (left == 0)
                return nullptr;
            break;
        }
    }
    return std::malloc(bytes);
}

void PlatformFree(void *block) { std::free(block); }

bool PlatformClipboardPut(const char16_t *units, int32_t n, bool no_history)
{
    std::unique_lock<std::mutex> hold(g_clipboard_mutex);
    g_clipboard_writers++;
    // Announces the writer before it may block, which is what NativeClipboardWaitWriter waits for.
    // The wait below releases the mutex, so a test can then inspect the list or lift the block.
    g_clipboard_changed.notify_all();
    g_clipboard_changed.wait(hold, [] { return !g_clipboard_blocked; });
    g_clipboard_writers--;
    // Checked after the block is lifted, so a failure armed while the writer waits still hits it.
    // A failed write adds no text and leaves the sequence number alone.
    if (g_clipboard_failures > 0) {
        g_clipboard_failures--;
        return false;
    }
    g_clipboard.emplace_back(units, size_t(n));
    // Pushed under the same lock as the text, so that both lists keep the same length and an index
    // means the same write in each.
    g_clipboard_no_history.push_back(no_history);
    g_clipboard_sequence++;
    g_clipboard_changed.notify_all();
    return true;
}

uint32_t PlatformClipboardSequence()
{
    std::lock_guard<std::mutex> hold(g_clipboard_mutex);
    return g_clipboard_sequence_unknown ? 0 : g_clipboard_sequence;
}

// Looked up in the working directory, the same folder PlatformCfgFolder reports.
void *PlatformCfgOpen() { return std::fopen("nubrik.cfg", "rb"); }

int32_t PlatformCfgRead(void *file, unsigned char *bytes, int32_t capacity)
{
    // A short count can mean the end of the file or a read error; the caller cannot tell them
    // apart from the result.
    size_t got = std::fread(bytes, 1, size_t(capacity), static_cast<FILE *>(file));
    return int32_t(got);
}

int32_t PlatformCfgFolder(char16_t *out, int32_t capacity)
{
    out[0] = 0;
    char path[4096];
    if (getcwd(path, sizeof path) == nullptr)
        return 0;
    // The bytes widened one by one: the tests' folders are ASCII.
    int32_t n = 0;
    for (; path[n] != 0; n++) {
        // Keeps two units free behind the current one, for the slash and the NUL. With capacity 6,
        // "/abc" fills the buffer exactly as "/abc/" plus NUL, while a path of five characters
        // stops at n = 4 and gives an empty result.
        if (n + 2 >= capacity) {
            out[0] = 0;
            return 0;
        }
        out[n] = char16_t(static_cast<unsigned char>(path[n]));
    }
    // The root folder already ends in a slash and does not get a second one.
    if (n == 0 || out[n - 1] != u'/')
        out[n++] = u'/';
    out[n] = 0;
    return n;
}

bool PlatformCfgRewind(void *file)
{
    return std::fseek(static_cast<FILE *>(file), 0, SEEK_SET) == 0;
}

void PlatformCfgClose(void *file) { std::fclose(static_cast<FILE *>(file)); }

int64_t PlatformMicroseconds()
{
    // steady_clock never runs backwards, but its starting point is arbitrary, so only differences
    // between two readings mean anything.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PlatformDebugText(const char16_t *text)
{
    std::lock_guard<std::mutex> hold(g_debug_mutex);
    g_debug_texts += text;
    g_debug_texts += u'\n';
}

void PlatformSettingsClose() { g_settings_close_count.fetch_add(1); }
void PlatformSettingsStarted() { g_settings_live.store(true); }

void PlatformSettingsStopped()
{
    void (*hook)() = g_settings_stop_hook;
    // Cleared before the call, so a hook that arms a successor does not have it wiped out.
    g_settings_stop_hook = nullptr;
    if (hook != nullptr)
        hook();
    // Goes false only after the hook, which therefore still sees the settings as live. The stop
    // also adds to the close count, just as PlatformSettingsClose does.
    g_settings_live.store(false);
    g_settings_close_count.fetch_add(1);
}

size_t NativeClipboardCount()
{
    std::lock_guard<std::mutex> hold(g_clipboard_mutex);
    return g_clipboard.size();
}

std::u16string NativeClipboardAt(size_t index)
{
    std::lock_guard<std::mutex> hold(g_clipboard_mutex);
    return index < g_clipboard.size() ? g_clipboard[index] : std::u16string();
}

bool NativeClipboardNoHistoryAt(size_t index)
{
    std::lock_guard<std::mutex> hold(g_clipboard_mutex);
    return index < g_clipboard_no_history.size() && g_clipboard_no_history[index];
}

size_t NativeClipboardWait(size_t seen, int32_t timeout_ms)
{
    std::unique_lock<std::mutex> hold(g_clipboard_mutex);
    // Returns the count whether or not the wait succeeded: a result no greater than seen means the
    // time ran out.
    g_clipboard_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                 [seen] { return g_clipboard.size() > seen; });
    return g_clipboard.size();
}

void NativeClipboardReset()
{
    std::lock_guard<std::mutex> hold(g_clipboard_mutex);
    // A block set by NativeClipboardBlock survives this reset and has to be lifted separately.
    g_clipboard.clear();
    g_clipboard_no_history.clear();
    g_clipboard_failures = 0;
    g_clipboard_sequence_unknown = false;
}

void NativeClipboardOtherProgramWrites()
{
    std::lock_guard<std::mutex> hold(g_clipboard_mutex);
    g_clipboard_sequence++;
}

void NativeClipboardSequenceUnknown(bool unknown)
{
    std::lock_guard<std::mutex> hold(g_clipboard_mutex);
    g_clipboard_sequence_unknown = unknown;
}

void NativeClipboardFailNext(int32_t writes)
{
    std::lock_guard<std::mutex> hold(g_clipboard_mutex);
    // Replaces what was left of an earlier arming rather than adding to it.
    g_clipboard_failures = writes;
}

void NativeClipboardBlock(bool blocked)
{
    std::lock_guard<std::mutex> hold(g_clipboard_mutex);
    g_clipboard_blocked = blocked;
    g_clipboard_changed.notify_all();
}

bool NativeClipboardWaitWriter(int32_t timeout_ms)
{
    std::unique_lock<std::mutex> hold(g_clipboard_mutex);
    // A writer can be seen here only while it is held up by the block, since an unblocked put
    // keeps the mutex from raising the count to lowering it.
    return g_clipboard_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                        [] { return g_clipboard_writers > 0; });
}

void NativeBeforeWorkerStop(void (*hook)()) { g_before_stop.store(hook); }

void NativeFailAllocationAfter(int32_t successes) { g_alloc_countdown.store(successes); }
// Stays true after the thread function has returned, until PlatformWorkerJoin has run.
bool NativeWorkerRunning() { return g_worker.joinable(); }
int32_t NativeSettingsCloseCount() { return g_settings_close_count.load(); }
bool NativeSettingsLive() { return g_settings_live.load(); }
void NativeDuringSettingsStop(void (*hook)()) { g_settings_stop_hook = hook; }
void NativeFailNextWorkerStart() { g_fail_worker_start.store(true); }
bool NativeIntakeLockExists() { return g_intake_exists.load(); }
void NativeBeforeStripLock(void (*hook)()) { g_before_strip_lock.store(hook); }
void NativeAfterStripLock(void (*hook)()) { g_after_strip_lock.store(hook); }
void NativeAroundStripUnlock(void (*before)(), void (*after)())
{
    g_before_strip_unlock.store(before);
    g_after_strip_unlock.store(after);
}
int32_t NativeStripLockWaiters() { return g_strip_waiters.load(); }

std::u16string NativeDebugTexts()
{
    std::lock_guard<std::mutex> hold(g_debug_mutex);
    return g_debug_texts;
}

void NativeDebugTextsReset()
{
    std::lock_guard<std::mutex> hold(g_debug_mutex);
    g_debug_texts.clear();
}

// The WebSocket server's double.
static std::mutex g_serve_mutex;
static std::vector<uint32_t> g_serve_configures;
static std::vector<std::string> g_serve_origins; // of the last Configure
static std::vector<std::u16string> g_serve_texts;
static int32_t g_serve_stops;
static uint32_t g_serve_port;    // configured port, 0 when off or stopped
static bool g_serve_fail_bind;   // the next Configures find their port in use
static bool g_serve_bind_failed; // the last Configure's port was in use

void PlatformServeConfigure(uint16_t port, const ServeOrigins *origins)
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    // Port 0, which turns the server off, is recorded as a call too.
    g_serve_configures.push_back(port);
    g_serve_origins.clear();
    for (int32_t i = 0; origins != nullptr && i < origins->count; i++)
        g_serve_origins.emplace_back(origins->origin[i]);
    g_serve_port = port;
    // The outcome is fixed at this call: changing g_serve_fail_bind later has no effect until the
    // next Configure.
    g_serve_bind_failed = port != 0 && g_serve_fail_bind;
}

bool PlatformServeTakesTexts()
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    return g_serve_port != 0 && !g_serve_bind_failed;
}

void PlatformServeSend(const char16_t *units, int32_t n)
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    // Checked again because the server may be stopped between the caller's PlatformServeTakesTexts
    // and this send; the text is then dropped without a record.
    if (g_serve_port != 0 && !g_serve_bind_failed)
        g_serve_texts.emplace_back(units, size_t(n));
}

void PlatformServeStop()
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    g_serve_stops++;
    // Only the port is cleared; the origins and texts stay readable after a stop.
    g_serve_port = 0;
}

std::vector<uint32_t> NativeServeConfigures()
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    return g_serve_configures;
}

std::vector<std::string> NativeServeOrigins()
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    return g_serve_origins;
}

std::vector<std::u16string> NativeServeTexts()
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    return g_serve_texts;
}

int32_t NativeServeStops()
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    return g_serve_stops;
}

bool NativeServeRunning()
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    // Looks at the port alone, so after a failed bind this is true while PlatformServeTakesTexts
    // is false.
    return g_serve_port != 0;
}

void NativeServeFailBind(bool fail)
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    g_serve_fail_bind = fail;
}

void NativeServeReset()
{
    std::lock_guard<std::mutex> hold(g_serve_mutex);
    g_serve_configures.clear();
    g_serve_origins.clear();
    g_serve_texts.clear();
    g_serve_stops = 0;
    g_serve_port = 0;
    g_serve_fail_bind = false;
    g_serve_bind_failed = false;
}
