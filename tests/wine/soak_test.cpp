// A soak of the loaded DLL at a 50 ms wait interval: a million pieces from
// four host threads as fast as they come, then 200 bursts with pauses
// between them. Every text that reaches the clipboard must be one the rules
// allow, every burst must land, and the process's private bytes, heap bytes
// and handle count must be as flat afterwards as before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "wine_test.h"

#include <psapi.h>

namespace {

enum { kFloodThreads = 4, kFloodPieces = 250000, kBursts = 200, kBurstPieces = 8 };

// "<", the thread's letter, its number, ">".
std::wstring Piece(int thread, int number)
{
    return L"<" + std::wstring(1, wchar_t(L'a' + thread)) + std::to_wstring(number) + L">";
}

struct Usage {
    SIZE_T private_bytes;
    SIZE_T heap_bytes;
    DWORD handles;
};

// Where the figures came from, for the report.
const char *g_private_source = "GetProcessMemoryInfo PrivateUsage";
const char *g_handle_source = "GetProcessHandleCount";

// The process's private bytes: PrivateUsage from GetProcessMemoryInfo. Wine
// 8 reports 0 there; then the committed private regions are summed, which
// is what PrivateUsage counts.
SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters) &&
        counters.PrivateUsage != 0)
        return counters.PrivateUsage;
    g_private_source = "committed private regions (VirtualQuery; PrivateUsage reads 0)";
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    SIZE_T total = 0;
    ULONG_PTR address = ULONG_PTR(system.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION region;
    while (address < ULONG_PTR(system.lpMaximumApplicationAddress) &&
           VirtualQuery(reinterpret_cast<void *>(address), &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        address = ULONG_PTR(region.BaseAddress) + region.RegionSize;
    }
    return total;
}

// The process's open handles: GetProcessHandleCount. Wine 8 reports 0
// there; then the handle values that GetHandleInformation accepts are
// counted.
DWORD HandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0)
        return count;
    g_handle_source = "valid handle values (GetHandleInformation; GetProcessHandleCount reads 0)";
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            count++;
    }
    return count;
}

// Bytes in the busy blocks of every heap of the process: finer than the
// private bytes, which grow only when a heap commits another region.
SIZE_T HeapBytes()
{
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    SIZE_T total = 0;
    for (DWORD i = 0; i < count && i < 64; i++) {
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

Usage Sample() { return {PrivateBytes(), HeapBytes(), HandleCount()}; }

struct FloodHost {
    HostRecord record;
    int thread;
    int first; // number of the thread's first piece
    int count;
};

DWORD WINAPI Flood(LPVOID argument)
{
    FloodHost *host = static_cast<FloodHost *>(argument);
    wchar_t piece[32];
    for (int i = host->first; i < host->first + host->count; i++) {
        int n = swprintf(piece, 32, L"<%c%d>", wchar_t(L'a' + host->thread), i);
        g_api.Translate(&host->record, piece, n);
    }
    return 0;
}

// Reads every text the clipboard takes while the flood runs. A text may be
// seen more than once (the sequence number can move more than once for one
// write, and under the flood an earlier text has been read again after a
// later one): each distinct text is kept once, in the order first seen.
struct Reader {
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::wstring> texts;
    std::set<std::wstring> distinct;
    int seen_again = 0;

    bool Holds(const std::wstring &piece)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const std::wstring &text : texts)
            if (text.find(piece) != std::wstring::npos)
                return true;
        return false;
    }
};

DWORD WINAPI ReadClipboardTexts(LPVOID argument)
{
    Reader *reader = static_cast<Reader *>(argument);
    DWORD seen = GetClipboardSequenceNumber();
    while (!reader->stop.load()) {
        DWORD now = GetClipboardSequenceNumber();
        if (now == seen) {
            Sleep(1);
            continue;
        }
        seen = now;
        Sleep(2); // the plug-in writes in one open-empty-set-close
        std::wstring text = ReadClipboardText();
        std::lock_guard<std::mutex> hold(reader->lock);
        if (text.empty())
            continue;
        if (reader->distinct.insert(text).second)
            reader->texts.push_back(text);
        else
            reader->seen_again++;
    }
    return 0;
}

// What the flood texts held so far. Fixed in size, so that keeping it
// takes nothing from the heap between the samples.
struct Checked {
    size_t pieces = 0;
    int last[kFloodThreads + 1]; // each thread's last number; a repeat is out of order
    Checked()
    {
        for (int &n : last)
            n = -1;
    }
};

// Checks a settled text of the flood against the rules: whole pieces, a
// single CR LF between the contributions of successive cycles and none in
// front or behind; each contribution at most 799 units, the text at most
// 1,597 (1,599 less the CR LF in front). Within one contribution nothing
// was discarded, so each thread's pieces there follow each other without a
// gap. Across texts, each thread's pieces keep their order, so none comes
// twice.
void CheckFloodText(const std::wstring &text, Checked *checked)
{
    SCOPED_TRACE("text " + Show(text.substr(0, 60)) + "...");
    ASSERT_LE(text.size(), 1597u);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring part = text.substr(start, end - start);
        ASSERT_FALSE(part.empty()) << "a CR LF in front, at the end or twice";
        ASSERT_LE(part.size(), 799u);
        int previous_in_part[kFloodThreads + 1];
        for (int &n : previous_in_part)
            n = -1;
        size_t i = 0;
        while (i < part.size()) {
            size_t close = part.find(L'>', i);
            ASSERT_TRUE(part[i] == L'<' && close != std::wstring::npos && close >= i + 3)
                << "a broken piece in " << Show(part);
            int thread = part[i + 1] == L'z' ? kFloodThreads : part[i + 1] - L'a';
            ASSERT_TRUE(thread >= 0 && thread <= kFloodThreads) << Show(part);
            int number = 0;
            for (size_t k = i + 2; k < close; k++) {
                ASSERT_TRUE(part[k] >= L'0' && part[k] <= L'9') << Show(part);
                number = number * 10 + (part[k] - L'0');
            }
            ASSERT_GT(number, checked->last[thread]) << "out of order, or twice";
            if (previous_in_part[thread] >= 0) {
                ASSERT_EQ(number, previous_in_part[thread] + 1) << "a gap inside one cycle's text";
            }
            previous_in_part[thread] = number;
            checked->last[thread] = number;
            checked->pieces++;
            i = close + 1;
        }
        start = end + 2;
    }
}

struct FloodResult {
    DWORD ms = 0;
    size_t texts = 0;
    int seen_again = 0;
};

// A flood: count pieces from each of four threads, each on its own
// instance, as fast as they come; then a marker from the keeper behind it.
// Checks every text read on the way.
void RunFlood(HostRecord *keeper, int first, int count, int *marker, Checked *checked,
              FloodResult *result)
{
    FloodHost hosts[kFloodThreads];
    for (int t = 0; t < kFloodThreads; t++) {
        hosts[t] = {{}, t, first, count};
        g_api.Init(&hosts[t].record);
    }
    Reader reader;
    reader.texts.reserve(10000);
    HANDLE reading = CreateThread(nullptr, 0, ReadClipboardTexts, &reader, 0, nullptr);
    HANDLE threads[kFloodThreads];
    DWORD start = GetTickCount();
    for (int t = 0; t < kFloodThreads; t++)
        threads[t] = CreateThread(nullptr, 0, Flood, &hosts[t], 0, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(kFloodThreads, threads, TRUE, 600000), WAIT_OBJECT_0)
        << "the host threads were held up";
    result->ms = GetTickCount() - start;
    for (int t = 0; t < kFloodThreads; t++) {
        CloseHandle(threads[t]);
        EXPECT_NE(hosts[t].record.text, nullptr);
        EXPECT_EQ(hosts[t].record.length, 0);
        g_api.Destroy(&hosts[t].record);
    }

    // What was left in the buffer settles; a marker behind it lands. A
    // marker may meet a full buffer or accumulator and be dropped, as the
    // rules allow; the next one then has room.
    bool marker_landed = false;
    for (int attempt = 0; attempt < 3 && !marker_landed; attempt++) {
        std::wstring piece = L"<z" + std::to_wstring((*marker)++) + L">";
        g_api.Translate(keeper, piece.c_str(), int(piece.size()));
        for (int waited = 0; waited < kDeadlineMs && !marker_landed; waited += 50) {
            Sleep(50);
            marker_landed = reader.Holds(piece);
        }
    }
    reader.stop.store(true);
    WaitForSingleObject(reading, INFINITE);
    CloseHandle(reading);
    EXPECT_TRUE(marker_landed) << "nothing reached the clipboard after the flood";

    for (const std::wstring &text : reader.texts) {
        CheckFloodText(text, checked);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    result->texts = reader.texts.size();
    result->seen_again = reader.seen_again;
}

// Bursts of eight pieces, some handed in at once, some spread over several
// cycles; each must land whole after its pause. Returns how many did.
int RunBursts(HostRecord *keeper, int count)
{
    int landed = 0;
    for (int b = 0; b < count; b++) {
        DWORD seen = GetClipboardSequenceNumber();
        std::wstring expected;
        for (int p = 0; p < kBurstPieces; p++) {
            std::wstring piece = Piece(b % kFloodThreads, b * kBurstPieces + p);
            g_api.Translate(keeper, piece.c_str(), int(piece.size()));
            expected += piece;
            if (b % 3 != 0)
                Sleep(DWORD(b % 3 * 10));
        }
        if (!WaitClipboardChange(seen)) {
            ADD_FAILURE() << "burst " << b << " never landed";
            continue;
        }
        Sleep(20);
        std::wstring text = ReadClipboardText();
        std::wstring joined;
        for (size_t i = 0; i < text.size(); i++) {
            if (text.compare(i, 2, L"\r\n") == 0 && i > 0 && text[i - 1] == L'>' &&
                i + 2 < text.size() && text[i + 2] == L'<')
                i++; // between two pieces: a cycle boundary
            else
                joined += text[i];
        }
        if (joined == expected)
            landed++;
        else
            ADD_FAILURE() << "burst " << b << " landed as " << Show(text);
    }
    return landed;
}

TEST(Soak, FloodThenBurstsMemoryAndHandlesFlat)
{
    TempDirectory dir;
    HostRecord keeper = {};
    StartWithInterval(&keeper, 50);
    Checked checked;
    int marker = 0;

    // A small round first: the heaps and Wine's own tables grow to what a
    // flood and bursts need, and exited threads have left what they leave,
    // so that before and after are sampled in the same state.
    FloodResult warm_up;
    RunFlood(&keeper, 0, 10000, &marker, &checked, &warm_up);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(RunBursts(&keeper, 10), 10);
    Usage before = Sample();

    FloodResult flood;
    RunFlood(&keeper, 10000, kFloodPieces, &marker, &checked, &flood);
    ASSERT_FALSE(HasFatalFailure());
    int landed = RunBursts(&keeper, kBursts);
    EXPECT_EQ(landed, kBursts);
    Usage after = Sample();
    g_api.Destroy(&keeper);
    Usage stopped = Sample();

    std::printf("soak: %d pieces from %d threads in %lu ms; %zu flood texts read (%d seen again), "
                "%zu pieces in all flood texts; %d of %d bursts landed\n",
                kFloodThreads * kFloodPieces, kFloodThreads, static_cast<unsigned long>(flood.ms),
                flood.texts, flood.seen_again, checked.pieces, landed, kBursts);
    std::printf("soak: private bytes, from %s: %lu before, %lu after, %lu after the last "
                "Destroy\n",
                g_private_source, static_cast<unsigned long>(before.private_bytes),
                static_cast<unsigned long>(after.private_bytes),
                static_cast<unsigned long>(stopped.private_bytes));
    std::printf("soak: heap bytes in use: %lu before, %lu after, %lu after the last Destroy\n",
                static_cast<unsigned long>(before.heap_bytes),
                static_cast<unsigned long>(after.heap_bytes),
                static_cast<unsigned long>(stopped.heap_bytes));
    std::printf("soak: handles, from %s: %lu before, %lu after, %lu after the last Destroy\n",
                g_handle_source, static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
                static_cast<unsigned long>(stopped.handles));
    RecordProperty("flood_texts", int(flood.texts));
    RecordProperty("private_bytes_before", int(before.private_bytes));
    RecordProperty("private_bytes_after", int(after.private_bytes));
    RecordProperty("heap_bytes_before", int(before.heap_bytes));
    RecordProperty("heap_bytes_after", int(after.heap_bytes));
    RecordProperty("handles_before", int(before.handles));
    RecordProperty("handles_after", int(after.handles));

    EXPECT_GT(flood.texts, 0u);
    // Flat: the heaps grow in steps of 64 KiB and more, and the test's own
    // records of what arrived take a little; a leak of anything per piece
    // (a million) or per write (hundreds) shows far beyond these bounds.
    EXPECT_LE(after.private_bytes, before.private_bytes + 256 * 1024);
    EXPECT_LE(after.heap_bytes, before.heap_bytes + 16 * 1024);
    EXPECT_LE(after.handles, before.handles + 2);
}

} // namespace
