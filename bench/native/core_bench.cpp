// Benchmarks of the portable core, natively: the input buffer's Append and
// Take, the cleanup of a long text full of break characters, a strip pass
// with a long strip list, loading a long strip-list file, and the repairs
// of repeated text on the slowest texts found for each.
//
//   nubrik_core_bench [--rows=FILE] [Google Benchmark flags]
//
// With --rows=FILE the median (or the single run) of every benchmark is also
// written to FILE as tab-separated rows: set, measurement, figure, cost per
// unit of work, target, result. The figure is the median of the
// repetitions and, in brackets, the lowest and the highest of them (run
// without --benchmark_report_aggregates_only, so that the repetitions reach
// the reporter). A benchmark that sets the counter "target_ns" has a
// target: its median must not be above it ("pass", otherwise "miss").
// scripts/bench puts the rows into its table.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "config/config.h"
#include "pipeline/cleanup.h"
#include "pipeline/intake.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "repeats/repeats.h"
#include "repeats/resent.h"
#include "rules/rules.h"
#include "serve/protocol.h"
#include "serve/queue.h"
#include "tests/support/memory_file.h"

namespace {

// Units as they stand in the strip-list file: little-endian byte pairs.
std::string LittleEndian(const std::u16string &units)
{
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(char(u & 0xFF));
        bytes.push_back(char(u >> 8));
    }
    return bytes;
}

// A strip-list file in memory, handed out in reads of up to read_size bytes
// as a file read would.
size_t StripListSize()
{
    size_t n = 0;
    for (const StripEntry *e = StripListHeadForTest(); e != nullptr; e = e->next)
        n++;
    return n;
}

std::string Decimal(int n) { return std::to_string(n); }

std::u16string Widen(const std::string &ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

const char16_t kBreaks[] = {0x0003, 0x300C, 0x300D, 0x808C, 0x808D};

// A settled text as the accumulator holds it: CR LF in front, then kana and
// Latin letters with a break character every third unit.
std::u16string BreakHeavyText(size_t units, size_t *breaks)
{
    std::u16string text = u"\r\n";
    *breaks = 0;
    for (size_t i = 0; text.size() < units; i++) {
        if (i % 3 == 2) {
            text += kBreaks[(i / 3) % 5];
            ++*breaks;
        } else {
            text += char16_t(i % 2 ? 0x3042 + i % 80 : u'a' + i % 26);
        }
    }
    return text;
}

// The strip list of the strip-pass benchmark: 1,000 entries such as
// "<12>" made of fullwidth brackets and kana digits, 3 to 5 units each.
std::u16string StripEntryText(int k)
{
    std::u16string entry = u"\u3010";
    for (char c : Decimal(k))
        entry += char16_t(0x3040 + (c - '0'));
    return entry + u"\u3011";
}

std::string StripListFile(int entries)
{
    std::u16string file(kStripListHeader, kStripListHeaderUnits);
    for (int k = 0; k < entries; k++)
        file += StripEntryText(k) + u"\r\n";
    return LittleEndian(file);
}

// 1,599 units of kana text with opening brackets that begin a near match of
// many entries, and 16 real occurrences of entries spread along it.
std::u16string StripPassText(size_t units, int entries, size_t *removed)
{
    std::u16string text = u"\r\n";
    *removed = 0;
    int placed = 0;
    for (size_t i = 0; text.size() < units; i++) {
        if (i % 97 == 50 && placed < 16) {
            std::u16string entry = StripEntryText((placed * 61 + 7) % entries);
            if (text.size() + entry.size() > units)
                break;
            text += entry;
            *removed += entry.size();
            placed++;
        } else if (i % 23 == 11) {
            text += u"\u3010\u3041"; // a bracket and a digit, then no match
        } else {
            text += char16_t(0x30A2 + i % 60);
        }
    }
    while (text.size() < units)
        text += u'.';
    return text;
}

// The strip-list file of the loading benchmark: the header, then 10,000
// lines of 6 to 14 units.
std::string LongStripListFile(int lines)
{
    std::u16string file(kStripListHeader, kStripListHeaderUnits);
    for (int k = 0; k < lines; k++)
        file += u"\u8A9E\u53E5-" + Widen(Decimal(k)) + std::u16string(size_t(k % 7), u'x') +
                u"\r\n";
    return LittleEndian(file);
}

void BM_IntakeAppendTake(benchmark::State &state)
{
    const int32_t n = int32_t(state.range(0));
    const std::u16string piece(size_t(n), u'\u3042');
    PlatformIntakeLockCreate();
    IntakeReset();

    IntakeAppend(piece.data(), n);
    char16_t *check = IntakeTake();
    bool right = check != nullptr && std::char_traits<char16_t>::length(check) == size_t(n) + 2;
    PlatformFree(check);
    if (!right) {
        state.SkipWithError("Take did not hand back CR LF and the piece");
    } else {
        for (auto _ : state) {
            IntakeAppend(piece.data(), n);
            char16_t *chunk = IntakeTake();
            benchmark::DoNotOptimize(chunk);
            PlatformFree(chunk);
        }
    }
    PlatformIntakeLockDelete();
    state.counters["units"] = double(n);
    state.SetLabel("Append + Take, " + Decimal(n) + (n == 1 ? " unit" : " units"));
}
BENCHMARK(BM_IntakeAppendTake)->Arg(1)->Arg(64)->Arg(799);

void BM_Cleanup(benchmark::State &state)
{
    size_t breaks = 0;
    std::u16string text = BreakHeavyText(1599, &breaks);
    StripListClear();
    NativeClipboardReset();

    Cleanup(&text[0]);
    bool right = NativeClipboardCount() == 1 &&
                 NativeClipboardAt(0).size() == text.size() + breaks - 2;
    NativeClipboardReset();
    if (!right) {
        state.SkipWithError("the cleanup's output is not the converted text");
    } else {
        // With an empty strip list the text stays as it is; the stand-in
        // clipboard is emptied each time so memory stays flat.
        for (auto _ : state) {
            Cleanup(&text[0]);
            NativeClipboardReset();
        }
    }
    state.counters["units"] = double(text.size());
    state.SetLabel("Cleanup, " + Decimal(int(text.size())) + " units, " + Decimal(int(breaks)) +
                   " break characters");
}
BENCHMARK(BM_Cleanup);

void BM_StripPass(benchmark::State &state)
{
    const int entries = 1000;
    size_t removed = 0;
    const std::u16string text = StripPassText(1599, entries, &removed);
    LoadFromMemory(StripListFile(entries));
    std::u16string work = text;

    StripListHold();
    StripPassHeld(&work[0]);
    StripListRelease();
    bool right = StripListSize() == size_t(entries) &&
                 std::char_traits<char16_t>::length(work.c_str()) == text.size() - removed;
    if (!right) {
        state.SkipWithError("the strip pass did not remove the placed entries");
    } else {
        // Each pass shortens the text, so it starts from a fresh copy.
        for (auto _ : state) {
            std::memcpy(&work[0], text.c_str(), (text.size() + 1) * sizeof(char16_t));
            StripListHold();
            StripPassHeld(&work[0]);
            StripListRelease();
            benchmark::DoNotOptimize(work.data());
        }
    }
    StripListClear();
    state.counters["entry_units"] = double(entries) * double(text.size());
    state.SetLabel("Strip pass, " + Decimal(entries) + " entries over " +
                   Decimal(int(text.size())) + " units (removes " + Decimal(int(removed)) + ")");
}
BENCHMARK(BM_StripPass)->Unit(benchmark::kMicrosecond);

void BM_StripListLoadFromMemory(benchmark::State &state)
{
    const int lines = 10000;
    const std::string file = LongStripListFile(lines);
    LoadFromMemory(file);
    if (StripListSize() != size_t(lines)) {
        state.SkipWithError("the list does not hold one entry per line");
    } else {
        for (auto _ : state)
            LoadFromMemory(file); // clears the previous list first
    }
    StripListClear();
    state.counters["lines"] = double(lines);
    state.SetLabel("Strip-list load, " + Decimal(lines) + " lines, from memory");
}
BENCHMARK(BM_StripListLoadFromMemory)->Unit(benchmark::kMicrosecond);

// The same file as nubrik.cfg in a temporary current directory, read through
// the platform's file functions.
void BM_StripListLoadFromFile(benchmark::State &state)
{
    const int lines = 10000;
    const std::string bytes = LongStripListFile(lines);
    char dir[] = "/tmp/nubrik-bench.XXXXXX";
    char previous[4096];
    if (mkdtemp(dir) == nullptr || getcwd(previous, sizeof previous) == nullptr ||
        chdir(dir) != 0) {
        state.SkipWithError("no temporary directory");
        return;
    }
    {
        std::ofstream out("nubrik.cfg", std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    StripListLoad();
    if (StripListSize() != size_t(lines)) {
        state.SkipWithError("the list does not hold one entry per line");
    } else {
        for (auto _ : state)
            StripListLoad();
    }
    StripListClear();
    std::remove("nubrik.cfg");
    if (chdir(previous) != 0 || rmdir(dir) != 0)
        std::fprintf(stderr, "could not remove %s\n", dir);
    state.counters["lines"] = double(lines);
    state.SetLabel("Strip-list load, " + Decimal(lines) + " lines, nubrik.cfg in the cwd");
}
BENCHMARK(BM_StripListLoadFromFile)->Unit(benchmark::kMicrosecond);

// ---- Repairs of repeated text -------------------------------------------
// The slowest texts found for each repair (the search tried doubled and
// periodic texts, typewriter series, copies, Fibonacci and Thue-Morse
// words, many short lines): all its rules run and most of them get far.

// Kana in an order that does not come round again within 1,599 units, so
// that no stretch of a text is a copy of an earlier one.
char16_t BenchKana(size_t i) { return char16_t(0x3042 + (i * 7 + i / 80) % 80); }

// Every kana twice, a single space after every third: the whole text is one
// stretch to divide.
std::u16string DoubledWords(size_t units)
{
    std::u16string text;
    for (size_t i = 0; text.size() < units; i++) {
        text += BenchKana(i);
        text += BenchKana(i);
        if (i % 3 == 2)
            text += u' ';
    }
    text.resize(units);
    return text;
}

// Two kana alternating, a third one at the end: a line that is almost two
// units repeated, full of squares for the snapshot search, repaired by
// nothing.
std::u16string AlmostPeriodic(size_t units)
{
    std::u16string text;
    while (text.size() + 1 < units)
        text += text.size() % 2 ? u'\u3044' : u'\u3042';
    return text + u'\u3046';
}

// Typewriter snapshots of five-kana lines, each snapshot a line of its own:
// every line is read on its own, then the series are joined.
std::u16string SnapshotLines(size_t units)
{
    std::u16string text;
    size_t next = 0;
    while (text.size() < units) {
        std::u16string line;
        for (int i = 0; i < 5; i++)
            line += BenchKana(next++);
        for (size_t l = 1; l <= line.size(); l++)
            text += u"\r\n" + line.substr(0, l);
    }
    text.resize(units);
    return text;
}

// Each line a series of snapshots of six kana with no separator, every
// line the same and the text cut inside the last: lines that are copies but
// not the whole text, each one read as a series and tried against the one
// before as a series the worker's cycles cut.
std::u16string SeriesLines(size_t units)
{
    std::u16string line;
    for (size_t l = 1; l <= 6; l++) {
        for (size_t i = 0; i < l; i++)
            line += BenchKana(i);
    }
    std::u16string text;
    while (text.size() < units)
        text += u"\r\n" + line;
    text.resize(units);
    return text;
}

// Shapes built against the repairs' loops over lines. A page of one mark
// and then hundreds of lines of one mark each: lines without words all
// have "the same words".
std::u16string MarkLines(size_t units)
{
    std::u16string text(units / 2, u'\u3001');
    while (text.size() + 3 <= units)
        text += u"\r\n\u3001";
    text.resize(units, u'\n');
    return text;
}

// A page of dashes, then lines of an ellipsis.
std::u16string DashPage(size_t units)
{
    std::u16string text(units * 2 / 5, u'\u2015');
    while (text.size() + 4 <= units)
        text += u"\r\n\u2026\u2026";
    text.resize(units, u'\n');
    return text;
}

// Small line pairs, a line and the same grown by one unit, each pair a
// group of its own: every round of line joining has work.
std::u16string FoldingPairs(size_t units)
{
    std::u16string text;
    for (size_t i = 0; text.size() < units; i++) {
        std::u16string line(1, BenchKana(i));
        line += BenchKana(i + 1);
        text += u"\r\n" + line + u"\r\n" + line + BenchKana(i + 2);
    }
    text.resize(units);
    return text;
}

// Each line a series of snapshots of doubled kana: the character repair
// makes the phrase repair run again.
std::u16string DoubledSeries(size_t units)
{
    std::u16string line;
    for (size_t l = 1; l <= 8; l++) {
        for (size_t i = 0; i < l; i++)
            line += std::u16string(2, BenchKana(i));
    }
    std::u16string text;
    while (text.size() < units)
        text += u"\r\n" + line;
    text.resize(units);
    return text;
}

// Snapshots of a line of supplementary ideographs, each on a line of its
// own, the last cut inside a surrogate pair: the chain never counts.
std::u16string CutPairSeries(size_t units)
{
    std::u16string text;
    while (text.size() < units) {
        for (size_t l = 1; l <= 6; l++) {
            text += u"\r\n";
            for (size_t i = 0; i < l; i++)
                text += u"\U00020BB7";
        }
        text += u"\r\n\U00020BB7\U00020BB7\U00020BB7\U00020BB7\U00020BB7\U00020BB7\U00020BB7";
        text.pop_back();
    }
    text.resize(units);
    return text;
}

// Snapshots of two kana said over and over, each on a line of its own and
// each two units longer than the one before, the last cut in a pair: every
// line is tried as a series the worker's cycles cut, and none is.
std::u16string AlternatingSeries(size_t units)
{
    std::u16string text;
    while (text.size() < units) {
        for (size_t l = 1; l <= 6; l++)
            text += u"\r\n" + std::u16string(2 * l, u'\u3042');
        text += u"\r\n\u3042\u3044\u3042\u3044\u3042\u3044\u3042";
    }
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == u'\u3042' && i > 0 && text[i - 1] == u'\u3042')
            text[i] = u'\u3044';
    }
    text.resize(units);
    return text;
}

// The shape an outside search found slowest: every line a typewriter
// series of a word of four kana whose middle one comes twice (ゅ, ゅの,
// ゅのの, ゅののよ written ゅゅのゅののゅののよ), that series sent twice
// with the second copy cut by 0 to 2 units, each line sent again with
// only its last mark changed (、 then ！), and every seventh line a series
// of doubled kana. Nearly every rule gets far on every line, and the text
// comes back as it came.
std::u16string TypewriterPage(size_t units)
{
    std::u16string text;
    for (size_t l = 0; text.size() < units; l++) {
        std::u16string series;
        if (l % 7 == 6) {
            for (size_t s = 1; s <= 4; s++) {
                for (size_t i = 0; i < s; i++)
                    series += std::u16string(2, BenchKana(l * 5 + i));
            }
        } else {
            const char16_t word[4] = {BenchKana(l * 3), BenchKana(l * 3 + 1), BenchKana(l * 3 + 1),
                                      BenchKana(l * 3 + 2)};
            for (size_t s = 1; s <= 4; s++)
                series.append(word, s);
        }
        std::u16string line = series + series.substr(0, series.size() - l % 3);
        text += u"\r\n" + line + u"\u3001\r\n" + line + u"\uFF01";
    }
    text.resize(units);
    return text;
}

enum RepairKind { kRepairCharacters, kRepairPhrases, kRepairBoth };

void BM_Repair(benchmark::State &state, RepairKind kind, std::u16string (*make)(size_t),
               const char *what)
{
    const size_t n = size_t(state.range(0));
    const std::u16string text = make(n);
    std::u16string work = text + u'\0';
    for (auto _ : state) {
        std::memcpy(&work[0], text.c_str(), (n + 1) * sizeof(char16_t));
        int32_t length = int32_t(n);
        if (kind == kRepairCharacters)
            length = RepairRepeatedCharacters(&work[0], length);
        else if (kind == kRepairPhrases)
            length = RepairRepeatedPhrases(&work[0], length);
        else
            length = RepairRepeatsAsCut(&work[0], length, true, true, true);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(work.data());
    }
    static const char *const kNames[] = {"Repeated characters", "Repeated phrases", "Both repairs"};
    state.counters["units"] = double(n);
    if (kind == kRepairBoth)
        state.counters["budget_used"] = double(RepairRepeatsLastCost());
    if (kind == kRepairBoth && n == 1599)
        state.counters["target_ns"] = 50000; // both repairs of the longest text: 50 us
    state.SetLabel(std::string(kNames[kind]) + ", " + Decimal(int(n)) + " units, " + what);
}

BENCHMARK_CAPTURE(BM_Repair, characters, kRepairCharacters, DoubledWords, "doubled words")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Repair, phrases, kRepairPhrases, AlmostPeriodic, "almost periodic")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Repair, both_periodic, kRepairBoth, AlmostPeriodic, "almost periodic")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Repair, both_snapshots, kRepairBoth, SnapshotLines, "snapshot lines")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Repair, both_series_lines, kRepairBoth, SeriesLines, "series lines")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Repair, both_mark_lines, kRepairBoth, MarkLines, "mark lines")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Repair, both_dash_page, kRepairBoth, DashPage, "dash page")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Repair, both_folding_pairs, kRepairBoth, FoldingPairs, "folding pairs")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Repair, both_doubled_series, kRepairBoth, DoubledSeries, "doubled series")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Repair, both_cut_pair_series, kRepairBoth, CutPairSeries, "cut pair series")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Repair, both_alternating_series, kRepairBoth, AlternatingSeries,
                  "alternating series")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_Repair, both_typewriter_page, kRepairBoth, TypewriterPage, "typewriter page")
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Unit(benchmark::kMicrosecond);

// ---- The search for slow inputs ------------------------------------------
// Every shape above, then mutations of the slowest so far at the same
// length (a unit replaced, a span copied over another, a line break put
// in), kept when they cost more per unit. Deterministic: a fixed seed, so
// the same machine finds the same input. The cost of one input is the
// least of three runs of both repairs.

double RepairCost(const std::u16string &text)
{
    std::u16string work = text + u'\0';
    double best = 1e30;
    for (int run = 0; run < 3; run++) {
        std::memcpy(&work[0], text.c_str(), (text.size() + 1) * sizeof(char16_t));
        auto start = std::chrono::steady_clock::now();
        int32_t length = RepairRepeatsAsCut(&work[0], int32_t(text.size()), true, true, true);
        auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(length);
        double ns = std::chrono::duration<double, std::nano>(stop - start).count();
        best = ns < best ? ns : best;
    }
    return best;
}

struct SlowInput {
    std::u16string text;
    std::string family;
};

SlowInput SearchSlowInput(size_t units, int mutations)
{
    struct Family {
        const char *name;
        std::u16string (*make)(size_t);
    } const families[] = {
        {"doubled words", DoubledWords},     {"almost periodic", AlmostPeriodic},
        {"snapshot lines", SnapshotLines},   {"series lines", SeriesLines},
        {"mark lines", MarkLines},           {"dash page", DashPage},
        {"folding pairs", FoldingPairs},     {"doubled series", DoubledSeries},
        {"cut pair series", CutPairSeries},  {"alternating series", AlternatingSeries},
        {"typewriter page", TypewriterPage},
    };
    SlowInput worst;
    double worst_cost = -1;
    for (const Family &f : families) {
        std::u16string text = f.make(units);
        double cost = RepairCost(text);
        if (cost > worst_cost) {
            worst = {text, f.name};
            worst_cost = cost;
        }
    }
    static const char16_t kAlphabet[] = {u'\u3042', u'\u3044', u'\u3001', u'\u3002',
                                         u'\u300C', u'\u300D', u'\u3000', u'\r',
                                         u'\n',     u'a',      u'\u96E8', u'\u2026'};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    bool mutated = false;
    for (int m = 0; m < mutations; m++) {
        std::u16string text = worst.text;
        size_t at = next(uint32_t(units));
        switch (next(3)) {
        case 0:
            text[at] = kAlphabet[next(sizeof kAlphabet / sizeof kAlphabet[0])];
            break;
        case 1: {
            size_t from = next(uint32_t(units));
            size_t span = 1 + next(64);
            for (size_t i = 0; i < span && at + i < units && from + i < units; i++)
                text[at + i] = worst.text[from + i];
            break;
        }
        default:
            text[at] = u'\n';
            break;
        }
        double cost = RepairCost(text);
        if (cost > worst_cost) {
            worst.text = text;
            worst_cost = cost;
            mutated = true;
        }
    }
    if (mutated)
        worst.family += ", mutated";
    return worst;
}

// The slowest input the search finds at each length, then measured as the
// others are. --benchmark_filter=Slowest runs it alone.
void BM_RepairSlowestFound(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const SlowInput slow = SearchSlowInput(n, 2000);
    std::u16string work = slow.text + u'\0';
    for (auto _ : state) {
        std::memcpy(&work[0], slow.text.c_str(), (n + 1) * sizeof(char16_t));
        int32_t length = RepairRepeatsAsCut(&work[0], int32_t(n), true, true, true);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(work.data());
    }
    state.counters["units"] = double(n);
    state.counters["budget_used"] = double(RepairRepeatsLastCost());
    if (n == 1599)
        state.counters["target_ns"] = 50000; // the worst input found: 50 us
    state.SetLabel("Both repairs, " + Decimal(int(n)) + " units, slowest found (" + slow.family +
                   ")");
}
BENCHMARK(BM_RepairSlowestFound)
    ->Arg(200)
    ->Arg(800)
    ->Arg(1599)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// repeated-texts: the last text is the page so far less its last line, so
// every call compares the whole last text before it finds the new part, and
// then keeps the whole output as the new last text.
void BM_ResentSelect(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    std::u16string page = DoubledWords(n - 3) + u"\r\n" + BenchKana(1);
    const std::u16string last = page.substr(0, n - 1);
    for (auto _ : state) {
        ResentReset();
        ResentWritten(last.data(), int32_t(last.size()), 7);
        int32_t from = 0;
        int32_t part = ResentSelect(page.data(), int32_t(n), 7, &from);
        ResentWritten(page.data(), int32_t(n), 8);
        benchmark::DoNotOptimize(part);
        benchmark::DoNotOptimize(from);
    }
    state.counters["units"] = double(n);
    state.SetLabel("Repeated texts, " + Decimal(int(n)) + " units, the page plus a line");
}
BENCHMARK(BM_ResentSelect)->Arg(200)->Arg(800)->Arg(1599)->Unit(benchmark::kMicrosecond);

// The ready-made rules of the example file, all turned on (the two name
// tag rules too: the second then finds nothing).
std::string ReadyMadeRulesFile()
{
    std::ifstream in(NUBRIK_SOURCE_DIR "/tools/samples/nubrik.cfg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        units += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
    std::u16string on(kStripListHeader, kStripListHeaderUnits);
    for (size_t from = 0; from < units.size();) {
        size_t end = units.find(u"\r\n", from);
        if (end == std::u16string::npos)
            end = units.size();
        std::u16string line = units.substr(from, end - from);
        if (line.rfind(u";;nubrik:", 0) == 0 && line.find(u'/') != std::u16string::npos)
            on += line.substr(1) + u"\r\n";
        from = end + 2;
    }
    return LittleEndian(on);
}

// A settled text of game lines with the junk the ready-made rules remove.
std::u16string JunkText(size_t units)
{
    const std::u16string line =
        u"\u3010\u9686\u6210\u3011<color=#ff8000>\uFF5C\u6F22\u5B57\u300A\u304B\u3093\u3058"
        u"\u300B\u3092{i:3}\u8AAD\u3080</color>\\n#Ruby[\u5929\u72D7,\u3066\u3093\u3050]"
        u"Scale[0.95]\u3002";
    std::u16string text = u"\r\n";
    while (text.size() + line.size() <= units)
        text += line;
    while (text.size() < units)
        text += u'\u3042';
    return text;
}

// The cleanup with rules of file on a text: copied into the accumulator's
// 1,600 units every time, as the worker hands it over.
void CleanupWithRules(benchmark::State &state, const std::string &file, const std::u16string &text,
                      const char *label)
{
    LoadFromMemory(file);
    StripListReport report;
    StripListReportGet(&report);
    NativeClipboardReset();
    static char16_t buffer[1600];
    if (report.rules == 0 || report.errors != 0) {
        state.SkipWithError("the rules did not compile");
    } else {
        for (auto _ : state) {
            text.copy(buffer, text.size());
            buffer[text.size()] = 0;
            Cleanup(buffer);
            NativeClipboardReset();
        }
    }
    StripListClear();
    state.counters["units"] = double(text.size());
    state.SetLabel(std::string(label) + ", " + Decimal(int(text.size())) + " units, " +
                   Decimal(int(report.rules)) + " rules");
}

void BM_ReadyMadeRules(benchmark::State &state)
{
    CleanupWithRules(state, ReadyMadeRulesFile(), JunkText(size_t(state.range(0))),
                     "Cleanup with the ready-made rules (PCRE2)");
    if (state.range(0) == 1599)
        state.counters["target_ns"] = 50000; // the ready-made rules together: 50 us
}
BENCHMARK(BM_ReadyMadeRules)->Arg(200)->Arg(1599)->Unit(benchmark::kMicrosecond);

// The same rules in std::wregex (ECMAScript), on the same text, with the
// same steps around them; \p{Script=...} written out as the blocks, since
// std::regex has no Unicode properties.
void BM_ReadyMadeRulesWregex(benchmark::State &state)
{
    struct WRule {
        std::wregex pattern;
        std::wstring replacement;
    };
    const auto flags = std::regex_constants::ECMAScript;
    const auto icase = std::regex_constants::ECMAScript | std::regex_constants::icase;
    const std::vector<WRule> rules = {
        {std::wregex(
             L"\uFF5C([^\uFF5C\u300A\u300B]*)\u300A[^\u300A\u300B]*\u300B|\u300A[^\u300A\u300B]*\u300B",
             flags),
         L"$1"},
        {std::wregex(L"<ruby=[^<>]*>([^<>]*)</ruby>", icase), L"$1"},
        {std::wregex(L"#Ruby\\[([^,\\]]*),[^\\]]*\\]", icase), L"$1"},
        {std::wregex(L"<ruby:[^<>]*>[^<>]*<endruby>", icase), L""},
        {std::wregex(L"</?[a-z][^<>]*>", icase), L""},
        {std::wregex(L"\\{[^{}]*\\}", flags), L""},
        {std::wregex(L"\\\\n", flags), L"\r\n"},
        {std::wregex(L"^\u3010[^\u3010\u3011]*\u3011\\s*", flags), L""},
        {std::wregex(L"^\u3010([^\u3010\u3011]*)\u3011\\s*", flags), L"$1: "},
        {std::wregex(L"[^\u3040-\u309F\u30A0-\u30FF\u4E00-\u9FFF\u3400-\u4DBF\u3000-\u303F"
                     L"\uFF01-\uFF9F\\s\u0003]+",
                     flags),
         L""},
    };
    const std::u16string text = JunkText(size_t(state.range(0)));
    NativeClipboardReset();
    StripListLoadFrom(nullptr, nullptr, nullptr);
    for (auto _ : state) {
        std::wstring w(text.begin() + 2, text.end()); // the rules see no front CR LF
        for (const WRule &rule : rules)
            w = std::regex_replace(w, rule.pattern, rule.replacement);
        std::u16string back = u"\r\n";
        for (wchar_t c : w)
            back += char16_t(c);
        if (back.size() > 1599)
            back.resize(1599);
        static char16_t buffer[1600];
        back.copy(buffer, back.size());
        buffer[back.size()] = 0;
        Cleanup(buffer);
        NativeClipboardReset();
    }
    StripListClear();
    state.counters["units"] = double(text.size());
    state.SetLabel("The same rules in std::wregex, " + Decimal(int(text.size())) + " units, " +
                   Decimal(int(rules.size())) + " rules");
}
BENCHMARK(BM_ReadyMadeRulesWregex)->Arg(200)->Arg(1599)->Unit(benchmark::kMicrosecond);

// Patterns that backtrack without end on 1,599 units: one rule of each,
// stopped by PCRE2's limits, and 256 of them, where the time budget skips
// the rest.
void BM_BacktrackingRules(benchmark::State &state)
{
    std::u16string file(kStripListHeader, kStripListHeaderUnits);
    int rules = int(state.range(0));
    for (int k = 0; k < rules; k++)
        file += k % 2 == 0 ? u";nubrik: remove /(a+)+$/\r\n" : u";nubrik: remove /(.*)*[^ab]/\r\n";
    std::u16string text = u"\r\n" + std::u16string(1596, u'a') + u"b";
    CleanupWithRules(state, LittleEndian(file), text,
                     rules == 1 ? "Cleanup with (a+)+$" : "Cleanup with 256 backtracking rules");
    state.counters["target_ns"] = 10e6; // the worker's time for one text: 10 ms
}
BENCHMARK(BM_BacktrackingRules)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond);
// The worker's part of sending a text to the WebSocket clients: the text
// frame written in UTF-8 and put in the queue; the server thread's take is
// in the loop too, so that the queue never fills. However many clients are
// connected, the worker does only this (and pokes the server thread).
void BM_ServeHandOver(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    std::u16string text;
    for (size_t i = 0; i < n; i++)
        text += BenchKana(i);
    unsigned char frame[kTextFrameCapacity];
    unsigned char taken[kTextFrameCapacity];
    ServeQueueDiscard();
    for (auto _ : state) {
        int32_t length = TextFrameWrite(text.data(), int32_t(n), frame, kTextFrameCapacity);
        bool queued = ServeQueuePush(frame, length);
        benchmark::DoNotOptimize(queued);
        benchmark::DoNotOptimize(ServeQueuePop(taken, kTextFrameCapacity));
    }
    state.counters["units"] = double(n);
    state.SetLabel("WebSocket hand-over, " + Decimal(int(n)) + " units: frame, queue, take");
}
BENCHMARK(BM_ServeHandOver)->Arg(40)->Arg(1599);

// The console report as usual, and the rows kept for --rows.
class RowsReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            bool repetition = run.run_type == Run::RT_Iteration && run.repetitions > 1;
            if (repetition && !Failed(run, 0)) {
                // The repetitions come before their aggregates.
                double ns = Nanoseconds(run);
                Range &range = ranges_[run.run_name.str()];
                if (range.count == 0 || ns < range.low)
                    range.low = ns;
                if (range.count == 0 || ns > range.high)
                    range.high = ns;
                range.count++;
            }
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!single && !median)
                continue;
            auto range = ranges_.find(run.run_name.str());
            rows_.push_back(Row(run, range == ranges_.end() ? nullptr : &range->second));
        }
    }

    bool Write(const char *path) const
    {
        std::ofstream out(path);
        for (const std::string &row : rows_)
            out << row << '\n';
        return bool(out);
    }

private:
    static std::string Format(double value, const char *unit)
    {
        char text[64];
        int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
        std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
        return text;
    }

    // Google Benchmark 1.8 replaced a run's error_occurred and error_message
    // with skipped and skip_message; these take whichever the library has.
    template <typename R>
    static auto Failed(const R &run, int) -> decltype(bool(run.error_occurred))
    {
        return run.error_occurred;
    }
    template <typename R> static auto Failed(const R &run, long) -> decltype(bool(run.skipped))
    {
        return bool(run.skipped);
    }
    template <typename R>
    static auto FailureMessage(const R &run, int) -> decltype(std::string(run.error_message))
    {
        return run.error_message;
    }
    template <typename R>
    static auto FailureMessage(const R &run, long) -> decltype(std::string(run.skip_message))
    {
        return run.skip_message;
    }

    struct Range {
        double low = 0;
        double high = 0;
        int count = 0;
    };

    static double Nanoseconds(const Run &run)
    {
        return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    static std::string Duration(double ns)
    {
        return ns < 1e3   ? Format(ns, "ns")
               : ns < 1e6 ? Format(ns / 1e3, "us")
                          : Format(ns / 1e6, "ms");
    }

    static std::string Row(const Run &run, const Range *range)
    {
        std::string measurement = run.report_label.empty() ? run.benchmark_name()
                                                           : run.report_label;
        if (Failed(run, 0))
            return "native\t" + measurement + "\terror: " + FailureMessage(run, 0) + "\t\t\t";
        double ns = Nanoseconds(run);
        std::string figure = Duration(ns);
        if (range != nullptr && range->count > 1)
            figure = "median " + figure + " [" + Duration(range->low) + ".." +
                     Duration(range->high) + "] of " + Decimal(range->count);
        // The cost per unit of work: per line loaded, per entry and unit
        // searched, or per unit of text.
        static const char *const kPer[][2] = {
            {"lines", "ns/line"}, {"entry_units", "ns/(entry x unit)"}, {"units", "ns/unit"}};
        std::string per;
        for (const auto &p : kPer) {
            auto counter = run.counters.find(p[0]);
            if (counter != run.counters.end() && double(counter->second) > 0) {
                per = Format(ns / double(counter->second), p[1]);
                break;
            }
        }
        std::string target;
        std::string result;
        auto limit = run.counters.find("target_ns");
        if (limit != run.counters.end() && double(limit->second) > 0) {
            target = "median <= " + Duration(double(limit->second));
            result = ns <= double(limit->second) ? "pass" : "miss";
        }
        return "native\t" + measurement + "\t" + figure + "\t" + per + "\t" + target + "\t" +
               result;
    }

    std::map<std::string, Range> ranges_;
    std::vector<std::string> rows_;
};

} // namespace

int main(int argc, char **argv)
{
    const char *rows_path = nullptr;
    std::vector<char *> args;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], "--rows=", 7) == 0)
            rows_path = argv[i] + 7;
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    RowsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (rows_path != nullptr && !reporter.Write(rows_path)) {
        std::fprintf(stderr, "cannot write %s\n", rows_path);
        return 1;
    }
    return 0;
}
