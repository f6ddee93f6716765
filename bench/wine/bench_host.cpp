// nubrik-bench: loads nubrik.dll by path as a host does and measures what
// the host pays for it, beside what the call cannot avoid (the floor) and
// beside a plug-in that writes the clipboard on the host's thread; then how
// long the last ZunTransDestroy keeps the host's thread.
//
//   nubrik-bench.exe PATH\nubrik.dll [--only=destroy]
//
// Run it in a scratch current directory (the plug-in looks for nubrik.cfg
// there). Writes tab-separated rows to standard output: set, measurement,
// figure, comparison, target, result; progress goes to standard error.
// --only=destroy measures only the last Destroy (to compare builds).
//
// The clock is QueryPerformanceCounter. Under Wine it ticks at 10 MHz and a
// reading costs about as much as one ZunTranslate, so the per-call figures
// come from runs of kBatch consecutive calls between two readings, less the
// cost of a reading, divided by kBatch: the median and the p99 are those of
// the 32-call batch means, not of single calls. The pieces come back to
// back, so the input buffer fills and drops its content (800 units) as it
// does for a host that outpaces the worker; the floor copies under the same
// rule, so both do the same work.
//
// Every figure but the last Destroy's is taken in three runs: the row gives
// the median of the three, and in brackets the lowest and highest.
//
// The same program, started as
//   nubrik-bench.exe --hold-clipboard NAME open|owner
// is the second process of the busy-clipboard rows: "open" keeps the
// clipboard open through a window of its own, "owner" puts text on it
// through its window and then stops handling messages.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/plugin_host.h"

namespace {

PluginApi g_api;

enum {
    kBatch = 32,             // calls between two clock readings
    kRuns = 3,               // each figure is the median of this many runs
    kRounds = 20,            // floor and ZunTranslate alternate this often
    kSamplesPerRound = 1000, // runs of kBatch calls per round
    kThreads = 8,
    kThreadRounds = 10,   // the 8-thread floor and ZunTranslate alternate this often
    kThreadSamples = 500, // runs of kBatch calls per thread and round
    kSyncSamples = 400,   // synchronous clipboard writes per piece size
    kInputUnits = 800,    // the plug-in's input buffer, NUL included
    kIdleSeconds = 60,    // Wine counts CPU time in 10 ms steps: 0.017 % of 60 s
    kDeadlineMs = 20000,
};

// ---- Clock ----------------------------------------------------------------

double g_ns_per_tick;
double g_reading_ticks; // mean ticks between two back-to-back readings

long long Now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

void CalibrateClock()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    g_ns_per_tick = 1e9 / double(frequency.QuadPart);
    const int pairs = 200000;
    long long total = 0;
    for (int i = 0; i < pairs; i++) {
        long long a = Now();
        long long b = Now();
        total += b - a;
    }
    g_reading_ticks = double(total) / pairs;
}

double Milliseconds(long long ticks) { return double(ticks) * g_ns_per_tick / 1e6; }
long long Ticks(double milliseconds) { return (long long)(milliseconds * 1e6 / g_ns_per_tick); }

// Sleeps until the clock reaches `at`: Sleep for the bulk, then yields.
void SleepUntil(long long at)
{
    for (;;) {
        double left = Milliseconds(at - Now());
        if (left <= 0)
            return;
        Sleep(left > 3 ? DWORD(left - 2) : 0);
    }
}

struct Summary {
    double median;
    double p99;
    double min;
    double max;
};

Summary Summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    if (n == 0)
        return Summary{0, 0, 0, 0};
    return Summary{values[n / 2], values[std::min(n - 1, n * 99 / 100)], values.front(),
                   values.back()};
}

// One value from each of the kRuns runs.
struct Runs {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    double Median() const { return Summarise(values).median; }
    double Low() const { return Summarise(values).min; }
    double High() const { return Summarise(values).max; }
};

// Times `samples` runs of kBatch calls; appends ns per call.
template <typename Call> void TimeBatches(Call call, int samples, std::vector<double> *out)
{
    for (int s = 0; s < samples; s++) {
        long long a = Now();
        for (int b = 0; b < kBatch; b++)
            call();
        long long z = Now();
        out->push_back((double(z - a) - g_reading_ticks) * g_ns_per_tick / kBatch);
    }
}

// ---- Floor: what one ZunTranslate cannot avoid ----------------------------
//
// Under a critical section of its own: the units the piece gives found by
// one bounded scan (up to count, the first NUL and the unit that would
// bring the 800-unit buffer to 800, which empties it), then copied with one
// memcpy; then the previous result string freed and a one-unit string
// allocated, on the same C runtime heap the plug-in uses.

struct FloorIntake {
    CRITICAL_SECTION lock;
    wchar_t units[kInputUnits];
    int length;
};

FloorIntake g_floor_single; // one thread: never contended
FloorIntake g_floor_shared; // eight threads on one lock

__attribute__((noinline)) void FloorCall(FloorIntake *intake, HostRecord *record,
                                         const wchar_t *piece, int count)
{
    if (count > 0) {
        EnterCriticalSection(&intake->lock);
        int length = intake->length;
        int room = kInputUnits - length;
        int limit = count < room ? count : room;
        int n = 0;
        while (n < limit && piece[n] != 0)
            n++;
        if (n == room) {
            length = 0;
        } else {
            memcpy(intake->units + length, piece, size_t(n) * sizeof(wchar_t));
            length += n;
        }
        intake->units[length] = 0;
        intake->length = length;
        LeaveCriticalSection(&intake->lock);
    }
    free(const_cast<wchar_t *>(record->text));
    wchar_t *empty = static_cast<wchar_t *>(malloc(sizeof(wchar_t)));
    if (empty != nullptr)
        empty[0] = 0;
    record->text = empty;
    record->length = 0;
}

// ---- A synchronous plug-in: the clipboard written on the host's thread -----

std::atomic<int> g_sync_failures{0};

void SyncClipboardWrite(const wchar_t *piece, int count)
{
    if (!OpenClipboard(nullptr)) {
        g_sync_failures.fetch_add(1);
        return;
    }
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(count + 1) * sizeof(wchar_t));
    bool handed_over = false;
    if (block != nullptr) {
        wchar_t *data = static_cast<wchar_t *>(GlobalLock(block));
        if (data != nullptr) {
            memcpy(data, piece, size_t(count) * sizeof(wchar_t));
            data[count] = 0;
            GlobalUnlock(block);
            handed_over = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        }
        if (!handed_over)
            GlobalFree(block);
    }
    if (!handed_over)
        g_sync_failures.fetch_add(1);
    CloseClipboard();
}

// ---- The settings dialog, driven from a second thread ----------------------

struct DialogDriving {
    int type;  // the interval to type and confirm with OK; < 0: read and cancel
    int shown; // what the field showed before anything was typed, -1 if no dialog
};

DWORD WINAPI DriveSettingsDialog(LPVOID argument)
{
    DialogDriving *driving = static_cast<DialogDriving *>(argument);
    HWND dialog = FindSettingsDialog(kDeadlineMs);
    if (dialog == nullptr)
        return 1;
    wchar_t field[32] = L"";
    GetDlgItemTextW(dialog, 1003, field, 32);
    driving->shown = _wtoi(field);
    if (driving->type >= 0) {
        SetDlgItemTextW(dialog, 1003, std::to_wstring(driving->type).c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    } else {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }
    return 0;
}

// Runs ZunTransSetting on this thread while a second thread drives the
// dialog; returns what its field showed on opening, -1 when none opened.
int DriveSettings(int type)
{
    DialogDriving driving = {type, -1};
    HANDLE driver = CreateThread(nullptr, 0, DriveSettingsDialog, &driving, 0, nullptr);
    g_api.Setting(0);
    WaitForSingleObject(driver, INFINITE);
    CloseHandle(driver);
    return driving.shown;
}

// Types the interval into the dialog and presses OK, then opens the dialog
// once more to see that it shows the new value. False when it never did.
bool SetWaitInterval(int milliseconds)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        if (DriveSettings(milliseconds) < 0)
            return false;
        if (DriveSettings(-1) == milliseconds)
            return true;
    }
    return false;
}

// ---- Clipboard watching ----------------------------------------------------

// Polls the sequence number every millisecond (Sleep(1), about 1.1 ms under
// Wine) until it differs from seen; returns the clock at that moment, or 0
// at the deadline.
long long WaitClipboardChange(DWORD seen, int timeout_ms)
{
    long long deadline = Now() + Ticks(timeout_ms);
    for (;;) {
        if (GetClipboardSequenceNumber() != seen)
            return Now();
        if (Now() > deadline)
            return 0;
        Sleep(1);
    }
}

// Hands in one piece and waits until it has reached the clipboard; returns
// the clock then (0 when it never came). The worker has just begun a sleep.
long long PassOnePiece(HostRecord *record, int timeout_ms)
{
    DWORD seen = GetClipboardSequenceNumber();
    g_api.Translate(record, L"sync", 4);
    return WaitClipboardChange(seen, timeout_ms);
}

// Hands in one piece, waits until it has reached the clipboard, then until
// the clipboard has stayed unchanged for two wait intervals. Afterwards the
// pipeline is empty and the worker sleeps for `interval` (a new interval
// takes effect only at the worker's next sleep).
bool SyncWithWorker(HostRecord *record, int interval)
{
    if (PassOnePiece(record, kDeadlineMs + 2 * interval) == 0)
        return false;
    for (;;) {
        DWORD seen = GetClipboardSequenceNumber();
        Sleep(DWORD(2 * interval + 50));
        if (GetClipboardSequenceNumber() == seen)
            return true;
    }
}

// ---- Rows -----------------------------------------------------------------

std::vector<std::string> g_rows;

void Row(const std::string &measurement, const std::string &figure,
         const std::string &comparison = "", const std::string &target = "",
         const std::string &result = "")
{
    g_rows.push_back("wine\t" + measurement + "\t" + figure + "\t" + comparison + "\t" + target +
                     "\t" + result);
}

// snprintf into a string; MinGW's GCC checks every call's format.
#ifdef __MINGW_PRINTF_FORMAT
__attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#endif
std::string
Format(const char *format, ...)
{
    char text[64];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::string Duration(double ns)
{
    if (ns < 10)
        return Format("%.1f ns", ns);
    if (ns < 1e3)
        return Format("%.0f ns", ns);
    if (ns < 1e4)
        return Format("%.1f us", ns / 1e3);
    if (ns < 1e6)
        return Format("%.0f us", ns / 1e3);
    if (ns < 1e9)
        return Format("%.1f ms", ns / 1e6);
    return Format("%.2f s", ns / 1e9);
}

std::string Ratio(double r) { return Format(r < 10 ? "%.2fx" : "%.0fx", r); }

// "X [low..high]": the median of the runs and their range.
std::string DurationRuns(const Runs &r)
{
    return Duration(r.Median()) + " [" + Duration(r.Low()) + ".." + Duration(r.High()) + "]";
}

std::string RatioRuns(const Runs &r)
{
    return Ratio(r.Median()) + " [" + Ratio(r.Low()) + ".." + Ratio(r.High()) + "]";
}

std::string MedianP99(const Runs &median, const Runs &p99)
{
    return "median " + DurationRuns(median) + ", p99 of 32-call means " + Duration(p99.Median());
}

void Progress(const std::string &what) { fprintf(stderr, "nubrik-bench: %s\n", what.c_str()); }

// ---- Per-call cost ---------------------------------------------------------

struct PieceRun {
    Summary translate1, floor1, sync, translate8, floor8;
};

// Eight threads at once, each doing `samples` runs of kBatch calls of its
// own; the ns per call of every run are appended to out.
template <typename Call> void EightThreads(Call call, int samples, std::vector<double> *out)
{
    std::vector<double> per_thread[kThreads];
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            per_thread[t].reserve(size_t(samples));
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            TimeBatches([&] { call(t); }, samples, &per_thread[t]);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const std::vector<double> &v : per_thread)
        out->insert(out->end(), v.begin(), v.end());
}

PieceRun MeasurePieceOnce(HostRecord *record, int units)
{
    PieceRun f;
    const std::wstring piece(size_t(units), L'\x3042');
    const wchar_t *text = piece.c_str();

    // One host thread: floor and ZunTranslate in alternating rounds, so that
    // drift in the machine's speed falls on both alike.
    HostRecord floor_record = {0, nullptr, 0};
    std::vector<double> translate, floor;
    auto call_translate = [&] { g_api.Translate(record, text, units); };
    auto call_floor = [&] { FloorCall(&g_floor_single, &floor_record, text, units); };
    TimeBatches(call_translate, 100, &translate); // warm-up
    TimeBatches(call_floor, 100, &floor);
    translate.clear();
    floor.clear();
    for (int round = 0; round < kRounds; round++) {
        if (round % 2 == 0) {
            TimeBatches(call_floor, kSamplesPerRound, &floor);
            TimeBatches(call_translate, kSamplesPerRound, &translate);
        } else {
            TimeBatches(call_translate, kSamplesPerRound, &translate);
            TimeBatches(call_floor, kSamplesPerRound, &floor);
        }
    }
    free(const_cast<wchar_t *>(floor_record.text));
    f.translate1 = Summarise(translate);
    f.floor1 = Summarise(floor);

    // Eight host threads, one instance (record) each, against the floor on
    // eight threads sharing one lock: the same warm-up and alternation.
    HostRecord records[kThreads] = {};
    HostRecord floor_records[kThreads] = {};
    for (int t = 1; t < kThreads; t++)
        g_api.Init(&records[t]);
    records[0] = *record;
    auto translate8 = [&](int t) { g_api.Translate(&records[t], text, units); };
    auto floor8 = [&](int t) { FloorCall(&g_floor_shared, &floor_records[t], text, units); };
    std::vector<double> t8, f8;
    EightThreads(translate8, 50, &t8); // warm-up
    EightThreads(floor8, 50, &f8);
    t8.clear();
    f8.clear();
    for (int round = 0; round < kThreadRounds; round++) {
        if (round % 2 == 0) {
            EightThreads(floor8, kThreadSamples, &f8);
            EightThreads(translate8, kThreadSamples, &t8);
        } else {
            EightThreads(translate8, kThreadSamples, &t8);
            EightThreads(floor8, kThreadSamples, &f8);
        }
    }
    f.translate8 = Summarise(t8);
    f.floor8 = Summarise(f8);
    for (HostRecord &r : floor_records)
        free(const_cast<wchar_t *>(r.text));
    *record = records[0];
    for (int t = 1; t < kThreads; t++)
        g_api.Destroy(&records[t]);

    // A plug-in that writes every piece to the clipboard on the host's thread.
    std::vector<double> sync;
    for (int s = 0; s < kSyncSamples; s++) {
        long long a = Now();
        SyncClipboardWrite(text, units);
        long long z = Now();
        sync.push_back((double(z - a) - g_reading_ticks) * g_ns_per_tick);
    }
    f.sync = Summarise(sync);
    return f;
}

void MeasurePiece(HostRecord *record, int units)
{
    Runs t1, t1p, f1, f1p, ratio1, s, sp, cheaper, t8, t8p, f8, f8p, ratio8;
    for (int run = 0; run < kRuns; run++) {
        PieceRun f = MeasurePieceOnce(record, units);
        t1.Add(f.translate1.median);
        t1p.Add(f.translate1.p99);
        f1.Add(f.floor1.median);
        f1p.Add(f.floor1.p99);
        ratio1.Add(f.translate1.median / f.floor1.median);
        s.Add(f.sync.median);
        sp.Add(f.sync.p99);
        cheaper.Add(f.sync.median / f.translate1.median);
        t8.Add(f.translate8.median);
        t8p.Add(f.translate8.p99);
        f8.Add(f.floor8.median);
        f8p.Add(f.floor8.p99);
        ratio8.Add(f.translate8.median / f.floor8.median);
    }
    std::string size = std::to_string(units) + " units";
    Row("ZunTranslate, " + size + ", 1 host thread", MedianP99(t1, t1p),
        RatioRuns(ratio1) + " floor (medians)", "within 1.1x of floor",
        ratio1.Median() <= 1.1 ? "pass" : "miss");
    Row("floor, " + size + ", 1 thread (scan + one copy under own lock, 1-unit string)",
        MedianP99(f1, f1p));
    Row("synchronous clipboard write, " + size + ", 1 thread",
        "median " + DurationRuns(s) + ", p99 " + Duration(sp.Median()),
        RatioRuns(cheaper) + " ZunTranslate (medians)", ">= 100x ZunTranslate",
        cheaper.Median() >= 100.0 ? "pass" : "miss");
    Row("ZunTranslate, " + size + ", 8 host threads", MedianP99(t8, t8p),
        RatioRuns(ratio8) + " 8-thread floor (medians)");
    Row("floor, " + size + ", 8 threads on one lock", MedianP99(f8, f8p));
}

// ---- Settle latency ---------------------------------------------------------

// From the last piece of a burst to the clipboard's change, at the interval
// the worker is on; each burst starts at a pseudo-random point of the
// worker's cycle. Appends the latencies in ms; counts lost and wrong texts.
void MeasureSettleOnce(HostRecord *record, int interval, int bursts, unsigned *seed,
                       std::vector<double> *ms, int *lost, int *wrong)
{
    const int pieces = 5;
    const std::wstring piece = L"\u300Csettle\u300Dab"; // 10 units
    for (int b = 0; b < bursts; b++) {
        *seed = *seed * 1103515245u + 12345u;
        Sleep(DWORD((*seed >> 8) % unsigned(interval)));
        DWORD seen = GetClipboardSequenceNumber();
        for (int p = 0; p < pieces; p++) {
            if (p > 0)
                Sleep(1);
            g_api.Translate(record, piece.c_str(), int(piece.size()));
        }
        long long last = Now();
        long long landed = WaitClipboardChange(seen, kDeadlineMs + 2 * interval);
        if (landed == 0) {
            ++*lost;
            continue;
        }
        ms->push_back(Milliseconds(landed - last));
        Sleep(20); // the worker closes the clipboard after its write
        // The burst arrives whole, split by CR LF where a Take fell into it;
        // the brackets become CR LF as well.
        std::wstring got, text = ReadClipboardText();
        for (wchar_t c : text)
            if (c != L'\r' && c != L'\n')
                got += c;
        std::wstring expect;
        for (int p = 0; p < pieces; p++)
            expect += L"settleab";
        if (got != expect)
            ++*wrong;
    }
}

void MeasureSettle(HostRecord *record, int interval, int bursts)
{
    unsigned seed = 12345u + unsigned(interval);
    Runs medians;
    std::vector<double> all;
    int lost = 0, wrong = 0;
    for (int run = 0; run < kRuns; run++) {
        std::vector<double> ms;
        MeasureSettleOnce(record, interval, bursts, &seed, &ms, &lost, &wrong);
        medians.Add(Summarise(ms).median / interval);
        all.insert(all.end(), ms.begin(), ms.end());
    }
    Summary s = Summarise(all);
    double low = interval, high = 2.0 * interval + 10.0;
    bool pass = !all.empty() && lost == 0 && wrong == 0 && s.min >= low && s.max <= high;
    std::string figure = Format("median %.2f", medians.Median()) + Format(" [%.2f", medians.Low()) +
                         Format("..%.2f]", medians.High()) +
                         Format(", min %.2f", s.min / interval) +
                         Format(", max %.2f intervals", s.max / interval);
    std::string comparison = Format("%.0f", s.min) + Format("..%.0f ms", s.max) +
                             (lost || wrong ? ", " + std::to_string(lost) + " lost, " +
                                                  std::to_string(wrong) + " wrong"
                                            : "");
    Row("settle latency, interval " + std::to_string(interval) + " ms, " + std::to_string(kRuns) +
            " x " + std::to_string(bursts) + " bursts",
        figure, comparison,
        Format("1.0..2.0 intervals + 10 ms (%.0f", low) + Format("..%.0f ms)", high),
        pass ? "pass" : "miss");
}

// ---- Idle -----------------------------------------------------------------

unsigned long long FiletimeTicks(const FILETIME &t)
{
    return (unsigned long long)t.dwHighDateTime << 32 | t.dwLowDateTime;
}

// The thread in after that is not in before, opened to read its times.
HANDLE OpenNewThread(const std::vector<DWORD> &before, const std::vector<DWORD> &after)
{
    DWORD id = NewThread(before, after);
    return id != 0 ? OpenThread(THREAD_QUERY_INFORMATION, FALSE, id) : nullptr;
}

double ThreadCpuMs(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return -1;
    return double(FiletimeTicks(kernel) + FiletimeTicks(user)) / 1e4;
}

double ProcessCpuMs()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return double(FiletimeTicks(kernel) + FiletimeTicks(user)) / 1e4;
}

// CPU time while no text comes, as % of one core: the whole process, and
// the worker thread alone when it could be told apart.
void MeasureIdle(int interval, HANDLE worker)
{
    Runs process, alone;
    double wall_total = 0, cpu_total = 0;
    for (int run = 0; run < kRuns; run++) {
        double worker0 = worker != nullptr ? ThreadCpuMs(worker) : -1;
        double cpu0 = ProcessCpuMs();
        long long a = Now();
        Sleep(DWORD(kIdleSeconds * 1000));
        long long z = Now();
        double cpu_ms = ProcessCpuMs() - cpu0;
        double worker1 = worker != nullptr ? ThreadCpuMs(worker) : -1;
        double wall_ms = Milliseconds(z - a);
        process.Add(100.0 * cpu_ms / wall_ms);
        if (worker0 >= 0 && worker1 >= 0)
            alone.Add(100.0 * (worker1 - worker0) / wall_ms);
        wall_total += wall_ms;
        cpu_total += cpu_ms;
    }
    auto percent = [](const Runs &r) {
        return Format("%.3f %%", r.Median()) + Format(" [%.3f", r.Low()) +
               Format("..%.3f] of one core", r.High());
    };
    Row("idle process CPU, interval " + std::to_string(interval) + " ms, no text, " +
            std::to_string(kRuns) + " x " + std::to_string(kIdleSeconds) + " s",
        percent(process),
        Format("%.0f ms CPU", cpu_total) +
            Format(" in %.0f s; Wine counts it in 10 ms steps", wall_total / 1e3),
        "< 0.5 % of one core", process.Median() < 0.5 ? "pass" : "miss");
    if (!alone.values.empty())
        Row("idle worker thread alone, the same runs", percent(alone));
}

// ---- The last Destroy --------------------------------------------------------

unsigned g_destroy_seed = 20261223u;

double NextFraction() // 0.02 .. 0.98
{
    g_destroy_seed = g_destroy_seed * 1103515245u + 12345u;
    return 0.02 + 0.96 * double((g_destroy_seed >> 8) % 10000u) / 10000.0;
}

// One trial: a first Init, the worker brought onto `interval` and left
// asleep until a random point of that sleep, then the last Destroy. Returns
// how long the Destroy took in ms; < 0 when the trial could not be lined up.
double DestroyTrial(int interval, double fraction)
{
    HostRecord record = {};
    g_api.Init(&record);
    // When the piece lands the worker has just begun a sleep of 1000 ms.
    long long written = PassOnePiece(&record, kDeadlineMs);
    if (written == 0) {
        g_api.Destroy(&record);
        return -1;
    }
    long long sleep_start = written;
    if (interval != 1000) {
        // OK pressed within that sleep: the next sleep, begun 1000 ms after
        // the write, is `interval` long. At 50 ms a few sleeps are let pass.
        DriveSettings(interval);
        if (Milliseconds(Now() - written) > 800) {
            g_api.Destroy(&record);
            return -1;
        }
        sleep_start = written + Ticks(1000 + (interval < 1000 ? 4 * interval : 0));
    }
    SleepUntil(sleep_start + Ticks(fraction * interval));
    long long a = Now();
    g_api.Destroy(&record);
    return Milliseconds(Now() - a);
}

void MeasureDestroy(int interval, int trials)
{
    std::vector<double> ms;
    int failed = 0;
    while (int(ms.size()) < trials && failed < trials) {
        double took = DestroyTrial(interval, NextFraction());
        if (took < 0)
            failed++;
        else
            ms.push_back(took);
    }
    if (ms.empty()) {
        Row("last Destroy, interval " + std::to_string(interval) + " ms",
            "error: the worker could not be lined up");
        return;
    }
    Summary s = Summarise(ms);
    Row("last Destroy, interval " + std::to_string(interval) +
            " ms, worker asleep at a random point, " + std::to_string(ms.size()) + " trials",
        "median " + Duration(s.median * 1e6) + ", worst " + Duration(s.max * 1e6),
        "old bound: " + std::to_string(interval) + " ms + one cycle", "<= 20 ms (worst)",
        s.max <= 20.0 ? "pass" : "miss");
}

// ---- A second process on the clipboard ------------------------------------------

struct Holder {
    HANDLE process = nullptr;
    HANDLE ready, go, held, release;
    bool started = false;

    Holder(const char *mode)
    {
        static int serial = 0;
        std::wstring name = L"nubrik-bench-holder-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial++);
        ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str());
        go = CreateEventW(nullptr, TRUE, FALSE, (name + L"-go").c_str());
        held = CreateEventW(nullptr, TRUE, FALSE, (name + L"-held").c_str());
        release = CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str());
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --hold-clipboard " + name + L" " +
                               std::wstring(mode, mode + strlen(mode));
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        if (CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &info)) {
            process = info.hProcess;
            CloseHandle(info.hThread);
            HANDLE either[2] = {ready, process};
            started = WaitForMultipleObjects(2, either, FALSE, kDeadlineMs) == WAIT_OBJECT_0;
        }
    }
    ~Holder()
    {
        SetEvent(go);
        SetEvent(release);
        if (process != nullptr) {
            if (WaitForSingleObject(process, 2 * kDeadlineMs) != WAIT_OBJECT_0)
                TerminateProcess(process, 1);
            CloseHandle(process);
        }
        for (HANDLE h : {ready, go, held, release})
            CloseHandle(h);
    }
    bool Hold()
    {
        SetEvent(go);
        return WaitForSingleObject(held, kDeadlineMs) == WAIT_OBJECT_0;
    }
};

// The holder's side: a window of its own, then the clipboard held open
// ("open") or owned by a window whose thread stops handling messages
// ("owner") until the bench sets release (at most 20 s).
int HoldClipboardMain(const std::wstring &name, const std::wstring &mode)
{
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, (name + L"-ready").c_str());
    HANDLE go = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, (name + L"-go").c_str());
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, (name + L"-held").c_str());
    HANDLE release = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE,
                                (name + L"-release").c_str());
    if (!ready || !go || !held || !release)
        return 3;
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"NubrikBenchClipboardHolder";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"holder", WS_POPUP, 0, 0, 1, 1,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr)
        return 4;
    SetEvent(ready);
    if (WaitForSingleObject(go, 60000) != WAIT_OBJECT_0)
        return 5;
    bool open = false;
    for (int attempt = 0; attempt < 2000 && !open; attempt++) {
        open = OpenClipboard(window) != 0;
        if (!open)
            Sleep(1);
    }
    if (!open)
        return 6;
    if (mode == L"owner") {
        EmptyClipboard();
        const wchar_t text[] = L"owned";
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
        memcpy(GlobalLock(block), text, sizeof text);
        GlobalUnlock(block);
        SetClipboardData(CF_UNICODETEXT, block);
        CloseClipboard();
        SetEvent(held);
        WaitForSingleObject(release, kDeadlineMs); // no messages handled meanwhile
    } else {
        SetEvent(held);
        WaitForSingleObject(release, kDeadlineMs);
        CloseClipboard();
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    DestroyWindow(window);
    return 0;
}

// The last Destroy just after a text has settled while the holder keeps
// the clipboard: the worker is in its write, and the Destroy waits for it.
// Returns ms, < 0 when the trial could not be lined up.
double HeldDestroyTrial(const char *mode, int interval, bool *before_release)
{
    HostRecord record = {};
    g_api.Init(&record);
    DriveSettings(interval);
    if (PassOnePiece(&record, kDeadlineMs) == 0) { // the worker may still be on 1000 ms
        g_api.Destroy(&record);
        return -1;
    }
    Holder holder(mode);
    long long written = PassOnePiece(&record, kDeadlineMs);
    if (!holder.started || written == 0) {
        g_api.Destroy(&record);
        return -1;
    }
    // The piece handed now is taken at the next cycle and settles at the one
    // after, about two intervals from the write; the holder has the
    // clipboard long before.
    g_api.Translate(&record, L"busy", 4);
    if (!holder.Hold()) {
        g_api.Destroy(&record);
        return -1;
    }
    SleepUntil(written + Ticks(2.0 * interval + 20));
    long long a = Now();
    g_api.Destroy(&record);
    double took = Milliseconds(Now() - a);
    // The holder keeps the clipboard until told, or 20 s, and then ends.
    *before_release = WaitForSingleObject(holder.process, 0) == WAIT_TIMEOUT;
    return took;
}

void MeasureHeldDestroy(const char *mode, const std::string &what, int trials)
{
    const int interval = 200;
    std::vector<double> ms;
    int failed = 0, before_release = 0;
    while (int(ms.size()) < trials && failed < trials) {
        bool before = false;
        double took = HeldDestroyTrial(mode, interval, &before);
        if (took < 0) {
            failed++;
            continue;
        }
        ms.push_back(took);
        before_release += before ? 1 : 0;
    }
    if (ms.empty()) {
        Row("last Destroy, " + what, "error: could not be lined up");
        return;
    }
    Summary s = Summarise(ms);
    Row("last Destroy, " + what + ", " + std::to_string(ms.size()) + " trials",
        "median " + Duration(s.median * 1e6) + ", worst " + Duration(s.max * 1e6),
        "returned before the holder let go (20 s) in " + std::to_string(before_release) + " of " +
            std::to_string(ms.size()));
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc == 4 && std::wstring(argv[1]) == L"--hold-clipboard")
        return HoldClipboardMain(argv[2], argv[3]);
    bool only_destroy = argc == 3 && std::wstring(argv[2]) == L"--only=destroy";
    if (argc != 2 && !only_destroy) {
        fprintf(stderr, "usage: nubrik-bench PATH\\nubrik.dll [--only=destroy]\n");
        return 2;
    }
    if (!LoadPlugin(HostPathFromArgument(argv[1]), &g_api)) {
        fprintf(stderr, "nubrik-bench: cannot load the plug-in\n");
        return 1;
    }
    InitializeCriticalSection(&g_floor_single.lock);
    InitializeCriticalSection(&g_floor_shared.lock);
    CalibrateClock();
    Row("clock: QueryPerformanceCounter", Format("%.0f ns a tick", g_ns_per_tick),
        Format("%.0f ns a reading", g_reading_ticks * g_ns_per_tick));

    if (!only_destroy) {
        HostRecord record = {0, nullptr, 0};
        std::vector<DWORD> threads_before = ThreadIds();
        g_api.Init(&record); // the worker starts on 1000 ms
        HANDLE worker = OpenNewThread(threads_before, ThreadIds());

        for (int units : {10, 200, 799}) {
            Progress("per-call cost, " + std::to_string(units) + "-unit pieces");
            MeasurePiece(&record, units);
        }
        if (g_sync_failures.load() != 0)
            Row("synchronous clipboard writes that failed", std::to_string(g_sync_failures.load()));

        Progress("settle latency at 1000 ms");
        if (!SyncWithWorker(&record, 1000))
            Row("settle latency, interval 1000 ms", "error: nothing reached the clipboard");
        else
            MeasureSettle(&record, 1000, 10);

        Progress("settle latency at 50 ms");
        if (!SetWaitInterval(50) || !SyncWithWorker(&record, 50)) {
            Row("settle latency, interval 50 ms", "error: the interval could not be set");
        } else {
            MeasureSettle(&record, 50, 40);
            Progress("idle worker at 50 ms, 3 x 60 s");
            Sleep(200);
            MeasureIdle(50, worker);
        }
        g_api.Destroy(&record);
        if (worker != nullptr)
            CloseHandle(worker);
    } else {
        DriveSettings(-1); // the session's first window is slow
    }

    Progress("the last Destroy at 50, 1000 and 30000 ms (about 2 minutes)");
    MeasureDestroy(50, 20);
    MeasureDestroy(1000, 10);
    MeasureDestroy(30000, 5);
    Progress("the last Destroy with the clipboard held by another process");
    MeasureHeldDestroy("open", "clipboard held open by another process's window", 5);
    MeasureHeldDestroy("owner", "clipboard owned by an unresponsive window of another process", 3);

    FreeLibrary(g_api.module);
    DeleteCriticalSection(&g_floor_single.lock);
    DeleteCriticalSection(&g_floor_shared.lock);

    for (const std::string &row : g_rows)
        printf("%s\n", row.c_str());
    return 0;
}
