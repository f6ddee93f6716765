// A soak of the loaded DLL at a 50 ms wait interval, in two rounds, the
// second with twice the work of the first: pieces from four host threads as
// fast as they come, then bursts with pauses between them. Every text that
// reaches the clipboard must be one the rules allow and every burst must
// land. A leak grows with the work, so the process's private bytes may not
// grow in both rounds beyond an allowance in proportion to each round's
// work; a region the runtime commits once shows in one round only. Heap
// bytes and handles must be as flat afterwards as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "wine_test.h"

#include <psapi.h>

namespace {

// The first round's work; the second round does twice as much.
enum { kFloodThreads = 4, kFloodPieces = 125000, kBursts = 70, kBurstPieces = 8 };
enum { kIntervalMs = 50 };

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

// A committed private region, as VirtualQuery gives it.
struct Region {
    ULONG_PTR base;
    SIZE_T size;
    ULONG_PTR allocation;
    DWORD protect;
};

// The committed private regions at each sample, kept in fixed storage so
// that keeping them takes nothing from the heap between the samples.
enum { kMaxRegions = 4096, kSamples = 4 };
struct RegionMap {
    Region regions[kMaxRegions];
    int count;
    SIZE_T total;
};
RegionMap g_maps[kSamples];

void MapRegions(RegionMap *map)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    map->count = 0;
    map->total = 0;
    ULONG_PTR address = ULONG_PTR(system.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION region;
    while (address < ULONG_PTR(system.lpMaximumApplicationAddress) &&
           VirtualQuery(reinterpret_cast<void *>(address), &region, sizeof region) ==
               sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            map->total += region.RegionSize;
            if (map->count < kMaxRegions)
                map->regions[map->count++] = {ULONG_PTR(region.BaseAddress), region.RegionSize,
                                              ULONG_PTR(region.AllocationBase), region.Protect};
        }
        address = ULONG_PTR(region.BaseAddress) + region.RegionSize;
    }
}

// Where the figures came from, for the report.
const char *g_private_source = "GetProcessMemoryInfo PrivateUsage";
const char *g_handle_source = "GetProcessHandleCount";

// The process's private bytes: PrivateUsage from GetProcessMemoryInfo. Wine
// 8 reports 0 there; then the committed private regions are summed, which
// is what PrivateUsage counts.
SIZE_T PrivateBytes(RegionMap *map)
{
    MapRegions(map);
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(),
                             reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                             sizeof counters) &&
        counters.PrivateUsage != 0)
        return counters.PrivateUsage;
    g_private_source = "committed private regions (VirtualQuery; PrivateUsage reads 0)";
    return map->total;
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

// The busy blocks of every heap at each sample, in fixed storage too.
struct Block {
    ULONG_PTR address;
    DWORD size;
    DWORD heap;
};
enum { kMaxBlocks = 32768 };
struct BlockList {
    Block blocks[kMaxBlocks];
    int count;
};
BlockList g_blocks[kSamples];

// Bytes in the busy blocks of every heap of the process: finer than the
// private bytes, which grow only when a heap commits another region.
SIZE_T HeapBytes(BlockList *list)
{
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    SIZE_T total = 0;
    list->count = 0;
    for (DWORD i = 0; i < count && i < 64; i++) {
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                total += entry.cbData;
                if (list->count < kMaxBlocks)
                    list->blocks[list->count++] = {ULONG_PTR(entry.lpData), entry.cbData, i};
            }
        HeapUnlock(heaps[i]);
    }
    return total;
}

Usage Sample(int index)
{
    SIZE_T private_bytes = PrivateBytes(&g_maps[index]);
    SIZE_T heap_bytes = HeapBytes(&g_blocks[index]);
    return {private_bytes, heap_bytes, HandleCount()};
}

// What a region belongs to, as far as the process can tell now: a heap's
// region or a large block of one, a thread's stack (a guard page in the
// allocation, or a live thread's stack limits within it), or neither.
std::string Owner(ULONG_PTR allocation)
{
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; i++) {
        if (!HeapLock(heaps[i]))
            continue;
        std::string found;
        PROCESS_HEAP_ENTRY entry = {};
        while (found.empty() && HeapWalk(heaps[i], &entry)) {
            MEMORY_BASIC_INFORMATION where;
            if (!VirtualQuery(entry.lpData, &where, sizeof where) ||
                ULONG_PTR(where.AllocationBase) != allocation)
                continue;
            if (entry.wFlags & PROCESS_HEAP_REGION)
                found = "heap " + std::to_string(i) + " region";
            else if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                found = "heap " + std::to_string(i) + " block of " + std::to_string(entry.cbData) +
                        " bytes";
            else
                found = "heap " + std::to_string(i) + " free space";
        }
        HeapUnlock(heaps[i]);
        if (!found.empty())
            return found;
    }
    MEMORY_BASIC_INFORMATION part;
    ULONG_PTR address = allocation;
    SIZE_T reserved = 0;
    bool guard = false;
    while (VirtualQuery(reinterpret_cast<void *>(address), &part, sizeof part) == sizeof part &&
           ULONG_PTR(part.AllocationBase) == allocation && part.State != MEM_FREE) {
        guard = guard || (part.State == MEM_COMMIT && (part.Protect & PAGE_GUARD));
        reserved += part.RegionSize;
        address += part.RegionSize;
    }
    if (reserved == 0)
        return "released by now";
    std::string reservation = ", " + std::to_string(reserved / 1024) + " KiB reserved";
    volatile int here = 0;
    if (ULONG_PTR(&here) >= allocation && ULONG_PTR(&here) < allocation + reserved)
        return "the stack of the test's thread" + reservation;
    if (guard)
        return "a thread stack (guard page)" + reservation;
    return "no heap's and no stack's" + reservation;
}

// How many bytes of region r the regions of map cover.
SIZE_T BytesCovered(const Region &r, const RegionMap &map)
{
    SIZE_T covered = 0;
    for (int k = 0; k < map.count; k++) {
        const Region &o = map.regions[k];
        ULONG_PTR begin = o.base > r.base ? o.base : r.base;
        ULONG_PTR end = o.base + o.size < r.base + r.size ? o.base + o.size : r.base + r.size;
        if (begin < end)
            covered += end - begin;
    }
    return covered;
}

// The regions of sample b that sample a did not have, or not as large.
void PrintGrowth(const char *what, int a, int b)
{
    const RegionMap &from = g_maps[a];
    const RegionMap &to = g_maps[b];
    std::printf("soak: committed private regions %s: %+ld bytes\n", what,
                long(to.total) - long(from.total));
    for (int i = 0; i < to.count; i++) {
        const Region &r = to.regions[i];
        SIZE_T had = BytesCovered(r, from);
        if (had < r.size)
            std::printf("soak:   +%lu bytes at %08lx (allocation %08lx, protect %lx): %s\n",
                        static_cast<unsigned long>(r.size - had),
                        static_cast<unsigned long>(r.base),
                        static_cast<unsigned long>(r.allocation),
                        static_cast<unsigned long>(r.protect), Owner(r.allocation).c_str());
    }
    for (int k = 0; k < from.count; k++) {
        const Region &o = from.regions[k];
        SIZE_T kept = BytesCovered(o, to);
        if (kept < o.size)
            std::printf("soak:   -%lu bytes at %08lx (allocation %08lx)\n",
                        static_cast<unsigned long>(o.size - kept),
                        static_cast<unsigned long>(o.base),
                        static_cast<unsigned long>(o.allocation));
    }
}

// The busy heap blocks of sample b that sample a did not have, and those
// it had that are gone, counted by heap and size.
void PrintBlockGrowth(const char *what, int a, int b)
{
    auto key = [](const Block &block) { return std::make_pair(block.address, block.size); };
    std::vector<Block> from(g_blocks[a].blocks, g_blocks[a].blocks + g_blocks[a].count);
    std::vector<Block> to(g_blocks[b].blocks, g_blocks[b].blocks + g_blocks[b].count);
    auto order = [&](const Block &x, const Block &y) { return key(x) < key(y); };
    std::sort(from.begin(), from.end(), order);
    std::sort(to.begin(), to.end(), order);
    std::map<std::pair<DWORD, DWORD>, int> added, removed; // (heap, size) -> count
    size_t i = 0, k = 0;
    while (i < to.size() || k < from.size()) {
        if (k == from.size() || (i < to.size() && order(to[i], from[k])))
            added[{to[i].heap, to[i].size}]++, i++;
        else if (i == to.size() || order(from[k], to[i]))
            removed[{from[k].heap, from[k].size}]++, k++;
        else
            i++, k++;
    }
    std::string line;
    for (const auto &entry : added) {
        auto gone = removed.find(entry.first);
        int net = entry.second - (gone == removed.end() ? 0 : gone->second);
        if (net > 0)
            line += " heap " + std::to_string(entry.first.first) + ": " + std::to_string(net) +
                    " x " + std::to_string(entry.first.second) + " bytes;";
    }
    std::printf("soak: busy heap blocks %s (%d blocks before, %d after), more of:%s\n", what,
                g_blocks[a].count, g_blocks[b].count, line.empty() ? " none" : line.c_str());
}

// A host thread of the flood. The same four threads serve every round:
// Wine's heap keeps blocks for each thread that allocated (its
// low-fragmentation heap groups blocks by thread), so new threads in every
// round would grow the heaps by what no one leaked.
struct FloodHost {
    HostRecord record;
    int thread;
    int first; // number of the thread's first piece
    int count;
    HANDLE go;   // set by the test: a round's pieces, or quit when count < 0
    HANDLE done; // set by the thread when they are handed in
};

DWORD WINAPI Flood(LPVOID argument)
{
    FloodHost *host = static_cast<FloodHost *>(argument);
    wchar_t piece[32];
    while (WaitForSingleObject(host->go, INFINITE) == WAIT_OBJECT_0 && host->count >= 0) {
        for (int i = host->first; i < host->first + host->count; i++) {
            int n = swprintf(piece, 32, L"<%c%d>", wchar_t(L'a' + host->thread), i);
            g_api.Translate(&host->record, piece, n);
        }
        SetEvent(host->done);
    }
    return 0;
}

struct FloodPool {
    FloodHost hosts[kFloodThreads];
    HANDLE threads[kFloodThreads];
    HANDLE done[kFloodThreads];

    FloodPool()
    {
        for (int t = 0; t < kFloodThreads; t++) {
            hosts[t] = {{},
                        t,
                        0,
                        0,
                        CreateEventW(nullptr, FALSE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
            done[t] = hosts[t].done;
            threads[t] = CreateThread(nullptr, 0, Flood, &hosts[t], 0, nullptr);
        }
    }
    ~FloodPool()
    {
        for (int t = 0; t < kFloodThreads; t++) {
            hosts[t].count = -1;
            SetEvent(hosts[t].go);
        }
        WaitForMultipleObjects(kFloodThreads, threads, TRUE, INFINITE);
        for (int t = 0; t < kFloodThreads; t++) {
            CloseHandle(threads[t]);
            CloseHandle(hosts[t].go);
            CloseHandle(hosts[t].done);
        }
    }
};

// Reads every text the clipboard takes, from one thread for the whole soak
// (as the flood's threads, for the heaps' sake). A text may be seen more
// than once (the sequence number can move more than once for one write, and
// under the flood an earlier text has been read again after a later one):
// each distinct text is kept once, in the order first seen, until Reset.
// The texts before the last Reset are remembered too, so that one of them
// read again after it is not taken for a new one.
struct Reader {
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::wstring> texts;
    std::set<std::wstring> distinct;
    std::set<std::wstring> before_reset;
    int seen_again = 0;
    std::atomic<int> reads{0}; // of the clipboard, in all

    Reader() { texts.reserve(20000); } // never grown between the samples

    void Reset()
    {
        std::lock_guard<std::mutex> hold(lock);
        texts.clear();
        before_reset.swap(distinct);
        distinct.clear();
        seen_again = 0;
    }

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
        reader->reads++;
        std::lock_guard<std::mutex> hold(reader->lock);
        if (text.empty())
            continue;
        if (reader->before_reset.count(text) != 0)
            reader->seen_again++;
        else if (reader->distinct.insert(text).second)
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
void RunFlood(HostRecord *keeper, FloodPool *pool, Reader *reader_of_all, int first, int count,
              int *marker, Checked *checked, FloodResult *result)
{
    FloodHost *hosts = pool->hosts;
    Reader &reader = *reader_of_all;
    reader.Reset();
    for (int t = 0; t < kFloodThreads; t++) {
        hosts[t].record = {};
        hosts[t].first = first;
        hosts[t].count = count;
        g_api.Init(&hosts[t].record);
    }
    DWORD start = GetTickCount();
    for (int t = 0; t < kFloodThreads; t++)
        SetEvent(hosts[t].go);
    ASSERT_EQ(WaitForMultipleObjects(kFloodThreads, pool->done, TRUE, 600000), WAIT_OBJECT_0)
        << "the host threads were held up";
    result->ms = GetTickCount() - start;
    for (int t = 0; t < kFloodThreads; t++) {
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
    EXPECT_TRUE(marker_landed) << "nothing reached the clipboard after the flood";

    for (const std::wstring &text : reader.texts) {
        CheckFloodText(text, checked);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    std::lock_guard<std::mutex> hold(reader.lock);
    result->texts = reader.texts.size();
    result->seen_again = reader.seen_again;
}

struct BurstResult {
    DWORD ms = 0;
    int reads = 0; // of the clipboard by the reader
    int landed = 0;
    int split = 0; // bursts that landed in more than one text, after a pause of the host's
};

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Bursts of eight pieces, some handed in at once, some 10 or 20 ms apart
// (less than the interval), numbered from first. Each burst must land whole,
// in order, with CR LF only between two cycles' contributions. It may land
// as several texts only where the host's pieces were in fact an interval or
// more apart (a busy machine stretches the host's pauses), which the times
// taken around each call tell.
void RunBursts(HostRecord *keeper, Reader *reader_of_all, int first, int count, BurstResult *result)
{
    Reader &reader = *reader_of_all;
    DWORD start = GetTickCount();
    int reads = reader.reads.load();
    for (int b = first; b < first + count; b++) {
        // Only this burst's texts are kept: what the test holds at its peak
        // does not grow with the bursts (Wine's heap keeps the blocks it
        // needed at the peak).
        reader.Reset();
        std::wstring pieces[kBurstPieces];
        LARGE_INTEGER called[kBurstPieces], returned[kBurstPieces];
        std::wstring expected;
        for (int p = 0; p < kBurstPieces; p++) {
            pieces[p] = Piece(b % kFloodThreads, b * kBurstPieces + p);
            QueryPerformanceCounter(&called[p]);
            g_api.Translate(keeper, pieces[p].c_str(), int(pieces[p].size()));
            QueryPerformanceCounter(&returned[p]);
            expected += pieces[p];
            if (b % 3 != 0)
                Sleep(DWORD(b % 3 * 10));
        }
        bool arrived = false;
        for (int waited = 0; waited < kDeadlineMs && !arrived; waited += 10) {
            Sleep(10);
            arrived = reader.Holds(pieces[kBurstPieces - 1]);
        }
        if (!arrived) {
            ADD_FAILURE() << "burst " << b << " never landed whole";
            continue;
        }
        std::vector<std::wstring> texts;
        {
            std::lock_guard<std::mutex> hold(reader.lock);
            texts = reader.texts;
        }
        // The pieces in each text, with the CR LF between two cycles'
        // contributions taken out; where each text ended.
        std::wstring joined;
        std::vector<size_t> ends;
        for (const std::wstring &text : texts) {
            for (size_t i = 0; i < text.size(); i++) {
                if (text.compare(i, 2, L"\r\n") == 0 && i > 0 && text[i - 1] == L'>' &&
                    i + 2 < text.size() && text[i + 2] == L'<')
                    i++;
                else
                    joined += text[i];
            }
            ends.push_back(joined.size());
        }
        std::string shown;
        for (const std::wstring &text : texts)
            shown += " " + Show(text);
        if (joined != expected) {
            ADD_FAILURE() << "burst " << b << " landed as" << shown;
            continue;
        }
        bool sound = true;
        for (size_t e = 0; e + 1 < ends.size() && sound; e++) {
            // The text ended after piece p: the next one came an interval
            // or more later, or the text should have waited for it.
            size_t length = 0;
            int p = 0;
            while (p < kBurstPieces && length + pieces[p].size() <= ends[e])
                length += pieces[p++].size();
            ASSERT_TRUE(p >= 1 && p < kBurstPieces && length == ends[e]) << shown;
            double apart = Milliseconds(called[p - 1], returned[p]);
            if (apart < kIntervalMs) {
                sound = false;
                ADD_FAILURE() << "burst " << b << " landed as" << shown << " though pieces "
                              << p - 1 << " and " << p << " were at most " << apart << " ms apart";
            }
        }
        if (!sound)
            continue;
        result->landed++;
        if (texts.size() > 1)
            result->split++;
    }
    result->ms = GetTickCount() - start;
    result->reads = reader.reads.load() - reads;
}

// One round: a flood of pieces pieces from each thread, then bursts.
struct Round {
    FloodResult flood;
    BurstResult bursts;
};

struct Soak {
    HostRecord keeper = {};
    FloodPool pool;
    Reader reader;
    HANDLE reading = nullptr;
    Checked checked;
    int marker = 0;
    int flood_first = 0;
    int burst_first = 0;
};

// Leaves the reader holding only the last two bursts' texts, so that the
// samples between rounds see the same of the test's records.
void RunRound(Soak *soak, int pieces, int bursts, Round *round)
{
    RunFlood(&soak->keeper, &soak->pool, &soak->reader, soak->flood_first, pieces, &soak->marker,
             &soak->checked, &round->flood);
    soak->flood_first += pieces;
    if (!::testing::Test::HasFatalFailure()) {
        RunBursts(&soak->keeper, &soak->reader, soak->burst_first, bursts, &round->bursts);
        soak->burst_first += bursts;
    }
}

long Growth(SIZE_T before, SIZE_T after) { return long(after) - long(before); }

TEST(Soak, FloodThenBurstsMemoryGrowsNotWithTheWork)
{
    TempDirectory dir;
    static Soak soak; // large: the reader's reserve, the host records
    StartWithInterval(&soak.keeper, kIntervalMs);
    soak.reader.stop.store(false);
    soak.reading = CreateThread(nullptr, 0, ReadClipboardTexts, &soak.reader, 0, nullptr);
    struct StopReading {
        ~StopReading()
        {
            soak.reader.stop.store(true);
            WaitForSingleObject(soak.reading, INFINITE);
            CloseHandle(soak.reading);
        }
    } stop_reading;

    // A small round first: the heaps and Wine's own tables grow to what a
    // flood and bursts need, so that the rounds start in the same state.
    Round warm_up;
    RunRound(&soak, 10000, 10, &warm_up);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(warm_up.bursts.landed, 10);
    Usage start = Sample(0);

    Round rounds[2];
    Usage after[2];
    for (int r = 0; r < 2; r++) {
        RunRound(&soak, kFloodPieces * (r + 1), kBursts * (r + 1), &rounds[r]);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(rounds[r].bursts.landed, kBursts * (r + 1));
        after[r] = Sample(r + 1);
    }
    g_api.Destroy(&soak.keeper);
    Usage stopped = Sample(3);
    Checked &checked = soak.checked;

    for (int r = 0; r < 2; r++)
        std::printf(
            "soak: round %d: %d pieces from %d threads in %lu ms; %zu flood texts read (%d seen "
            "again); %d of %d bursts landed in %lu ms (%d clipboard reads), %d of them in "
            "several texts after a pause of the host's\n",
            r + 1, kFloodThreads * kFloodPieces * (r + 1), kFloodThreads,
            static_cast<unsigned long>(rounds[r].flood.ms), rounds[r].flood.texts,
            rounds[r].flood.seen_again, rounds[r].bursts.landed, kBursts * (r + 1),
            static_cast<unsigned long>(rounds[r].bursts.ms), rounds[r].bursts.reads,
            rounds[r].bursts.split);
    std::printf("soak: %zu pieces in all flood texts\n", checked.pieces);
    std::printf(
        "soak: private bytes, from %s: %lu at the start, %lu after round 1, %lu after round 2, "
        "%lu after the last Destroy\n",
        g_private_source, static_cast<unsigned long>(start.private_bytes),
        static_cast<unsigned long>(after[0].private_bytes),
        static_cast<unsigned long>(after[1].private_bytes),
        static_cast<unsigned long>(stopped.private_bytes));
    std::printf(
        "soak: heap bytes in use: %lu at the start, %lu after round 1, %lu after round 2, %lu after "
        "the last Destroy\n",
        static_cast<unsigned long>(start.heap_bytes),
        static_cast<unsigned long>(after[0].heap_bytes),
        static_cast<unsigned long>(after[1].heap_bytes),
        static_cast<unsigned long>(stopped.heap_bytes));
    std::printf(
        "soak: handles, from %s: %lu at the start, %lu after round 1, %lu after round 2, %lu after "
        "the last Destroy\n",
        g_handle_source, static_cast<unsigned long>(start.handles),
        static_cast<unsigned long>(after[0].handles), static_cast<unsigned long>(after[1].handles),
        static_cast<unsigned long>(stopped.handles));
    PrintGrowth("in round 1", 0, 1);
    PrintGrowth("in round 2", 1, 2);
    PrintBlockGrowth("in round 1", 0, 1);
    PrintBlockGrowth("in round 2", 1, 2);
    RecordProperty("private_bytes_start", int(start.private_bytes));
    RecordProperty("private_bytes_round1", int(after[0].private_bytes));
    RecordProperty("private_bytes_round2", int(after[1].private_bytes));
    RecordProperty("heap_bytes_start", int(start.heap_bytes));
    RecordProperty("heap_bytes_round2", int(after[1].heap_bytes));
    RecordProperty("handles_start", int(start.handles));
    RecordProperty("handles_round2", int(after[1].handles));

    EXPECT_GT(rounds[0].flood.texts, 0u);
    EXPECT_GT(rounds[1].flood.texts, 0u);
    // A leak shows in both rounds, in proportion to the work: per piece
    // (half a million, then a million), per write (about 75, then 145; the
    // heap bytes show those first) or per instance. A region
    // that the runtime commits once, or a heap's step of 64 KiB, shows in
    // one round, or falls within the allowance of each: 128 KiB for the
    // first round's work, twice that for the second's.
    const long allowance = 128 * 1024;
    long grown[2] = {Growth(start.private_bytes, after[0].private_bytes),
                     Growth(after[0].private_bytes, after[1].private_bytes)};
    EXPECT_FALSE(grown[0] > allowance && grown[1] > 2 * allowance)
        << "the private bytes grew with the work: " << grown[0] << " bytes in round 1, " << grown[1]
        << " in round 2 with twice the work";
    // Heap bytes and handles: flat over both rounds. The test's own records
    // of what arrived are gone before each sample.
    EXPECT_LE(after[1].heap_bytes, start.heap_bytes + 16 * 1024);
    EXPECT_LE(after[1].handles, start.handles + 2);
}

} // namespace
