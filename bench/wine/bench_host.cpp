// nubrik-bench: loads nubrik.dll by path as a host does and measures what
// the host pays for it, beside what the call cannot avoid (the floor) and
// beside a plug-in that writes the clipboard on the host's thread.
//
//   nubrik-bench.exe PATH\nubrik.dll
//
// Run it in a scratch current directory (the plug-in looks for nubrik.cfg
// there). Writes tab-separated rows to standard output: set, measurement,
// figure, comparison, target, result; progress goes to standard error.
//
// The clock is QueryPerformanceCounter. Under Wine it ticks at 10 MHz and a
// reading costs about as much as one ZunTranslate, so the per-call figures
// come from runs of kBatch consecutive calls between two readings, less the
// cost of a reading, divided by kBatch; median and p99 are taken over those
// runs. The pieces come back to back, so the input buffer fills and drops
// its content (800 units) as it does for a host that outpaces the worker;
// the floor copies under the same rule, so both do the same work.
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
    kRounds = 20,            // floor and ZunTranslate alternate this often
    kSamplesPerRound = 1000, // runs of kBatch calls per round
    kThreads = 8,
    kThreadSamples = 5000,   // runs of kBatch calls per thread
    kSyncSamples = 400,      // synchronous clipboard writes per piece size
    kInputUnits = 800,       // the plug-in's input buffer, NUL included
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
// The same copy of the same units into an 800-unit buffer under a critical
// section, with the plug-in's bounds (count, the first NUL, the drop at 800
// units), then the previous result string freed and a one-unit string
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
        for (int i = 0; i < count && piece[i] != 0; i++) {
            intake->units[length++] = piece[i];
            if (length == kInputUnits) {
                length = 0;
                break;
            }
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
    long long deadline = Now() + (long long)(timeout_ms * 1e6 / g_ns_per_tick);
    for (;;) {
        if (GetClipboardSequenceNumber() != seen)
            return Now();
        if (Now() > deadline)
            return 0;
        Sleep(1);
    }
}

// Hands in one piece, waits until it has reached the clipboard, then until
// the clipboard has stayed unchanged for two wait intervals. Afterwards the
// pipeline is empty and the worker sleeps for `interval` (a new interval
// takes effect only at the worker's next sleep).
bool SyncWithWorker(HostRecord *record, int interval)
{
    DWORD seen = GetClipboardSequenceNumber();
    g_api.Translate(record, L"sync", 4);
    if (WaitClipboardChange(seen, kDeadlineMs + 2 * interval) == 0)
        return false;
    for (;;) {
        seen = GetClipboardSequenceNumber();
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
std::string Format(const char *format, ...)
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
    return Format("%.1f ms", ns / 1e6);
}

std::string Ratio(double r) { return Format(r < 10 ? "%.2fx" : "%.0fx", r); }

std::string MedianP99(const Summary &s)
{
    return "median " + Duration(s.median) + ", p99 " + Duration(s.p99);
}

void Progress(const char *what) { fprintf(stderr, "nubrik-bench: %s\n", what); }

// ---- Measurements ----------------------------------------------------------

struct PieceFigures {
    Summary translate1, floor1, sync, translate8, floor8;
};

PieceFigures MeasurePiece(HostRecord *record, int units)
{
    PieceFigures f;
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

    // Eight host threads, one instance (record) each, all at once; then the
    // floor from eight threads on one shared lock.
    HostRecord records[kThreads] = {};
    for (int t = 1; t < kThreads; t++)
        g_api.Init(&records[t]);
    records[0] = *record;
    for (int pass = 0; pass < 2; pass++) {
        std::vector<double> per_thread[kThreads];
        HostRecord floor_records[kThreads] = {};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                per_thread[t].reserve(kThreadSamples);
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                if (pass == 0)
                    TimeBatches([&] { g_api.Translate(&records[t], text, units); },
                                kThreadSamples, &per_thread[t]);
                else
                    TimeBatches(
                        [&] { FloorCall(&g_floor_shared, &floor_records[t], text, units); },
                        kThreadSamples, &per_thread[t]);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        std::vector<double> all;
        for (const std::vector<double> &v : per_thread)
            all.insert(all.end(), v.begin(), v.end());
        for (HostRecord &r : floor_records)
            free(const_cast<wchar_t *>(r.text));
        (pass == 0 ? f.translate8 : f.floor8) = Summarise(all);
    }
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

void ReportPiece(int units, const PieceFigures &f)
{
    std::string size = std::to_string(units) + " units";
    double to_floor = f.translate1.median / f.floor1.median;
    double cheaper = f.sync.median / f.translate1.median;
    Row("ZunTranslate, " + size + ", 1 host thread", MedianP99(f.translate1),
        Ratio(to_floor) + " floor (medians)", "within 2x of floor",
        to_floor <= 2.0 ? "pass" : "miss");
    Row("floor, " + size + ", 1 thread (own lock + 1-unit string)", MedianP99(f.floor1));
    Row("synchronous clipboard write, " + size + ", 1 thread", MedianP99(f.sync),
        Ratio(cheaper) + " ZunTranslate (medians)", ">= 100x ZunTranslate",
        cheaper >= 100.0 ? "pass" : "miss");
    Row("ZunTranslate, " + size + ", 8 host threads", MedianP99(f.translate8),
        Ratio(f.translate8.median / f.floor1.median) + " 1-thread floor");
    Row("floor, " + size + ", 8 threads on one lock", MedianP99(f.floor8),
        Ratio(f.floor8.median / f.floor1.median) + " 1-thread floor");
}

// From the last piece of a burst to the clipboard's change, at the interval
// the worker is on; each burst starts at a pseudo-random point of the
// worker's cycle.
void MeasureSettle(HostRecord *record, int interval, int bursts)
{
    const int pieces = 5;
    const std::wstring piece = L"\u300Csettle\u300Dab"; // 10 units
    std::vector<double> ms;
    int lost = 0, wrong = 0;
    unsigned seed = 12345u + unsigned(interval);
    for (int b = 0; b < bursts; b++) {
        seed = seed * 1103515245u + 12345u;
        Sleep(DWORD((seed >> 8) % unsigned(interval)));
        DWORD seen = GetClipboardSequenceNumber();
        for (int p = 0; p < pieces; p++) {
            if (p > 0)
                Sleep(1);
            g_api.Translate(record, piece.c_str(), int(piece.size()));
        }
        long long last = Now();
        long long landed = WaitClipboardChange(seen, kDeadlineMs + 2 * interval);
        if (landed == 0) {
            lost++;
            continue;
        }
        ms.push_back(Milliseconds(landed - last));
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
            wrong++;
    }
    Summary s = Summarise(ms);
    double low = interval, high = 2.0 * interval + 10.0;
    bool pass = !ms.empty() && lost == 0 && wrong == 0 && s.min >= low && s.max <= high;
    std::string figure = Format("median %.2f", s.median / interval) +
                         Format(", min %.2f", s.min / interval) +
                         Format(", max %.2f intervals", s.max / interval);
    std::string comparison =
        Format("%.0f", s.min) + Format("..%.0f ms", s.max) +
        (lost || wrong ? ", " + std::to_string(lost) + " lost, " + std::to_string(wrong) + " wrong"
                       : "");
    Row("settle latency, interval " + std::to_string(interval) + " ms, " + std::to_string(bursts) +
            " bursts",
        figure, comparison, Format("1.0..2.0 intervals + 10 ms (%.0f", low) +
                                Format("..%.0f ms)", high),
        pass ? "pass" : "miss");
}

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

// CPU time while no text comes, as % of one core: the whole process, and
// the worker thread alone when it could be told apart.
void MeasureIdle(int interval, int seconds, HANDLE worker)
{
    FILETIME created, exited, kernel0, user0, kernel1, user1;
    double worker0 = worker != nullptr ? ThreadCpuMs(worker) : -1;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel0, &user0);
    long long a = Now();
    Sleep(DWORD(seconds * 1000));
    long long z = Now();
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel1, &user1);
    double worker1 = worker != nullptr ? ThreadCpuMs(worker) : -1;
    double cpu_ms = double(FiletimeTicks(kernel1) - FiletimeTicks(kernel0) + FiletimeTicks(user1) -
                           FiletimeTicks(user0)) /
                    1e4;
    double wall_ms = Milliseconds(z - a);
    double percent = 100.0 * cpu_ms / wall_ms;
    Row("idle process CPU, interval " + std::to_string(interval) + " ms, no text",
        Format("%.2f %% of one core", percent),
        Format("%.0f ms CPU", cpu_ms) +
            Format(" in %.1f s; Wine counts it in 10 ms steps", wall_ms / 1e3),
        "< 0.5 % of one core", percent < 0.5 ? "pass" : "miss");
    if (worker0 >= 0 && worker1 >= 0) {
        double worker_ms = worker1 - worker0;
        Row("idle worker thread alone, the same " + std::to_string(seconds) + " s",
            Format("%.2f %% of one core", 100.0 * worker_ms / wall_ms),
            Format("%.0f ms CPU", worker_ms));
    }
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: nubrik-bench PATH\\nubrik.dll\n");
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

    HostRecord record = {0, nullptr, 0};
    std::vector<DWORD> threads_before = ThreadIds();
    g_api.Init(&record); // the worker starts on 1000 ms
    HANDLE worker = OpenNewThread(threads_before, ThreadIds());

    for (int units : {10, 200}) {
        Progress(("per-call cost, " + std::to_string(units) + "-unit pieces").c_str());
        ReportPiece(units, MeasurePiece(&record, units));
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
        Progress("idle worker at 50 ms, 10 s");
        Sleep(200);
        MeasureIdle(50, 10, worker);
    }

    g_api.Destroy(&record);
    if (worker != nullptr)
        CloseHandle(worker);
    FreeLibrary(g_api.module);
    DeleteCriticalSection(&g_floor_single.lock);
    DeleteCriticalSection(&g_floor_shared.lock);

    for (const std::string &row : g_rows)
        printf("%s\n", row.c_str());
    return 0;
}
