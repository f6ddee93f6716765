// Typewriter series: snapshots of a line, each grown or shrunk by one unit,
// side by side in a line, on lines of their own, or cut by the worker's
// cycles over line breaks.
#include "repeats/phrases_parts.h"

namespace phrases {

// Code points of words in text[from, to).
static int32_t WordCodePoints(const char16_t *text, int32_t from, int32_t to)
{
    int32_t n = 0;
    for (int32_t i = from; i < to; i++) {
        if (IsContentUnit(text[i]) && !IsLowSurrogate(text[i]))
            n++;
    }
    return n;
}

// Three snapshots at least, the full one of four word characters (so that
// spaces or punctuation drawn one at a time are no series), cutting no
// surrogate pair. Three of the snapshots then hold a word, too.
bool StrongSnapshots(const char16_t *text, int32_t full, int32_t full_len, int32_t count)
{
    return count >= kMinSnapshots && WholeCodePoints(text, full, full + full_len) &&
           WordCodePoints(text, full, full + full_len) >= kMinFullSnapshot;
}

// Whether snapshot b[0, lb) follows a[0, la) as growth says: one unit more
// or less, at the end or at the front, the rest the same. The one coding
// of a step, for snapshots in a line and on lines of their own; charges
// *budget with the units read.
static bool Follows(const char16_t *a, int32_t la, const char16_t *b, int32_t lb, Growth growth,
                    int32_t *budget)
{
    bool grows = growth == kAddEnd || growth == kAddFront;
    if (lb != (grows ? la + 1 : la - 1) || lb < 1)
        return false;
    int32_t compare = grows ? la : lb;
    const char16_t *from = a + (growth == kDropFront ? 1 : 0);
    const char16_t *to = b + (growth == kAddFront ? 1 : 0);
    return SameUnitsCharged(from, to, compare, budget);
}

// The series of snapshots at line[at] with a first snapshot of first_len
// units, each next one grown or shrunk as `growth` says, separated by
// snapshot separators when `separated`. Exact copies of the full snapshot
// after a growing series belong to it. *budget counts the units read; a
// count of 0 means no series.
static Series ParseSeries(const char16_t *line, int32_t n, int32_t at, int32_t first_len,
                          Growth growth, bool separated, int32_t *budget)
{
    Series series = {at + first_len, 1, at, first_len, at, first_len, growth, separated};
    int32_t pos = at;
    int32_t len = first_len;
    bool grows = growth == kAddEnd || growth == kAddFront;
    for (;;) {
        int32_t q = pos + len;
        if (separated) {
            if (q >= n || !IsSnapshotSeparator(line[q]))
                break;
            while (q < n && IsSnapshotSeparator(line[q]))
                q++;
        }
        int32_t next_len = grows ? len + 1 : len - 1;
        if (next_len < 1 || q + next_len > n)
            break;
        if (!Follows(line + pos, len, line + q, next_len, growth, budget) || *budget < 0)
            break;
        pos = q;
        len = next_len;
        series.count++;
        if (grows) {
            series.full = pos;
            series.full_len = len;
        }
    }
    if (grows) {
        for (;;) {
            int32_t q = pos + len;
            if (separated) {
                while (q < n && IsSnapshotSeparator(line[q]))
                    q++;
            }
            if (q + len > n)
                break;
            if (!SameUnitsCharged(line + pos, line + q, len, budget) || *budget < 0)
                break;
            pos = q;
        }
    }
    series.end = pos + len;
    return series;
}

// Whether the series' snapshots, drawn from its full one in order, with
// the separators seen between them, give back line[s.at, s.end): the
// check that the reading rebuilds what it was read from.
static bool SeriesRebuilds(const char16_t *line, const Series &s)
{
    const char16_t *full = line + s.full;
    bool grows = s.growth == kAddEnd || s.growth == kAddFront;
    int32_t pos = s.at;
    for (int32_t i = 0; pos < s.end; i++) {
        if (i > 0 && s.separated) {
            if (!IsSnapshotSeparator(line[pos]))
                return false;
            while (pos < s.end && IsSnapshotSeparator(line[pos]))
                pos++;
        }
        int32_t len = s.full_len; // the copies of the full one after the series
        if (i < s.count)
            len = grows ? s.first_len + i : s.full_len - i;
        bool front = s.growth == kAddFront || s.growth == kDropFront;
        int32_t offset = front ? s.full_len - len : 0;
        if (len < 1 || len > s.full_len || pos + len > s.end ||
            !SameUnits(full + offset, line + pos, len))
            return false;
        pos += len;
    }
    return pos == s.end;
}

static bool StrongSeries(const char16_t *line, const Series &s)
{
    return StrongSnapshots(line, s.full, s.full_len, s.count) && SeriesRebuilds(line, s);
}

// The longest strong series that starts at line[at]; count 0 for none.
// The second snapshot begins with line[at] (growing or shrinking at the
// end), has it right after its first unit (growing at the front), or
// begins with line[at + 1] (shrinking at the front): the first
// kMaxCandidates places of each give the first snapshot's length.
static Series BestSeries(const char16_t *line, int32_t n, int32_t at, int32_t *budget)
{
    Series best = {0, 0, 0, 0, 0, 0, kAddEnd, false};
    // A series of three snapshots from a first of length l takes at least
    // 3l - 3 units, so the second one starts within the first third.
    int32_t limit = at + (n - at + 3) / 3 + 4;
    if (limit > n - 1)
        limit = n - 1;
    int32_t same[kMaxCandidates];
    int32_t second[kMaxCandidates];
    int32_t same_count = 0;
    int32_t second_count = 0;
    char16_t key = line[at];
    char16_t key2 = at + 1 < n ? line[at + 1] : key;
    for (int32_t o = at + 1; o <= limit; o++) {
        if (line[o] == key && same_count < kMaxCandidates)
            same[same_count++] = o;
        if (line[o] == key2 && second_count < kMaxCandidates)
            second[second_count++] = o;
        if (same_count == kMaxCandidates && second_count == kMaxCandidates)
            break;
    }
    *budget -= limit - at;
    for (int32_t g = 0; g < 4 && *budget >= 0; g++) {
        Growth growth = Growth(g);
        bool grows = growth == kAddEnd || growth == kAddFront;
        const int32_t *places = growth == kDropFront ? second : same;
        int32_t count = growth == kDropFront ? second_count : same_count;
        for (int32_t c = 0; c < count; c++) {
            int32_t next = growth == kAddFront ? places[c] - 1 : places[c];
            for (int32_t sep = 0; sep < 2; sep++) {
                int32_t first_end = next;
                if (sep) {
                    while (first_end > at && IsSnapshotSeparator(line[first_end - 1]))
                        first_end--;
                    if (first_end == next)
                        continue;
                }
                int32_t first_len = first_end - at;
                if (first_len < (grows ? 1 : 2))
                    continue;
                *budget -= kCandidateCost; // what a guess costs before it reads
                Series s = ParseSeries(line, n, at, first_len, growth, sep != 0, budget);
                if (s.end > best.end) {
                    *budget -= s.end - s.at + s.full_len; // the check that it rebuilds
                    if (StrongSeries(line, s))
                        best = s;
                }
            }
        }
    }
    return best;
}

// line[from, n) as one series of snapshots after another, each strong,
// with the separators between them: the full snapshot of each, the
// separators kept. Gives up when the comparisons pass a budget linear in
// the line's length.
Step CollapseSnapshots(const char16_t *line, int32_t from, int32_t n, char16_t *out, int32_t *w,
                       int32_t *total_budget)
{
    // A budget of its own, linear in the line's length; the whole repair
    // is charged what the search read of it.
    const int32_t granted = 4 * n + 64;
    int32_t budget = granted;
    int32_t o = Append(out, 0, line, from);
    int32_t at = from;
    for (int32_t series = 0; at < n; series++) {
        if (series == kMaxSeriesPerLine) {
            *total_budget -= granted - budget;
            return kNotFound;
        }
        Series s = BestSeries(line, n, at, &budget);
        // A series found before the budget ran out stands when it ends the
        // line: it rebuilds what it was read from.
        if (s.count == 0 || (budget < 0 && s.end < n)) {
            *total_budget -= granted - budget;
            return kNotFound;
        }
        o = Append(out, o, line + s.full, s.full_len);
        at = s.end;
        while (at < n && IsSnapshotSeparator(line[at]))
            out[o++] = line[at++];
    }
    *total_budget -= granted - budget;
    *w = o;
    return kRepaired;
}

// The kind of step from line a to line b, or -1.
int32_t LineGrowth(const char16_t *text, const Lines &lines, int32_t a, int32_t b, int32_t want,
                   int32_t *budget)
{
    const char16_t *x = text + lines.start[a];
    const char16_t *y = text + lines.start[b];
    int32_t la = lines.end[a] - lines.start[a];
    int32_t lb = lines.end[b] - lines.start[b];
    *budget -= 1;
    for (int32_t g = 0; g < 4; g++) {
        if ((want < 0 || g == want) && Follows(x, la, y, lb, Growth(g), budget))
            return g;
    }
    return -1;
}

// Whether line can begin with the snapshot after one that ends before:
// some tail before[p, before_len) of two units or more (p = 0 first, then
// up to kMaxCandidates places from the end) is line's start grown or shrunk
// by one unit at the end or at the front. Cheap, so that pages of lines
// that are no cut series cost little more.
static bool MayContinue(const char16_t *before, int32_t before_len, const char16_t *line,
                        int32_t line_len)
{
    int32_t tried = 0;
    for (int32_t q = before_len; q >= 1 && tried <= kMaxCandidates; q--) {
        int32_t p = q == before_len ? 0 : q;
        if (p > 0 && before[p] != line[0] && (line_len < 2 || before[p] != line[1]) &&
            (p + 1 >= before_len || before[p + 1] != line[0]))
            continue;
        tried++;
        int32_t tail = before_len - p;
        const char16_t *t = before + p;
        // A first snapshot of one code point, cut off alone (こ, then これ…).
        int32_t least = p == 0 && tail == 1 ? 1 : 2;
        if (tail <= line_len && tail >= least && SameUnits(t, line, tail))
            return true; // grown at the end
        if (tail - 1 <= line_len && tail >= 3 && SameUnits(t, line, tail - 1))
            return true; // shrunk at the end
        if (tail + 1 <= line_len && tail >= 2 && SameUnits(t, line + 1, tail))
            return true; // grown at the front
        if (tail - 1 <= line_len && tail >= 3 && SameUnits(t + 1, line, tail - 1))
            return true; // shrunk at the front
    }
    return false;
}

// A series of snapshots the worker's cycles cut in two: the line before
// (as repaired) and the next one (as sent) read as one line are one strong
// series and nothing else. Writes its full snapshot to out and returns its
// length, or -1. Two series of two lines (雨が降る, 風が吹く) are no one
// series, and clean lines never are.
int32_t JoinedSeries(const char16_t *before, int32_t before_len, const char16_t *line,
                     int32_t line_len, Scratch *s, char16_t *out)
{
    int32_t n = before_len + line_len;
    if (before_len == 0 || line_len == 0 || n > kMaxUnits || n < kMinSeriesUnits)
        return -1;
    // The look at the places a snapshot could continue reads each unit of
    // the line before once and compares a few tails.
    s->budget -= before_len +
                 (kMaxCandidates + 1) * (line_len < before_len ? line_len : before_len);
    if (!MayContinue(before, before_len, line, line_len))
        return -1;
    // A unit or a syllable over and over (ああああ, あいあい) is a shout on
    // two lines, not a typewriter; a line twice is no series either.
    s->budget -= before_len;
    int32_t root = RootLength(before, before_len, s->pi);
    if (root < before_len || (before_len == line_len && SameUnits(before, line, line_len)))
        return -1;
    int32_t w = Append(s->joined, 0, before, before_len);
    Append(s->joined, w, line, line_len);
    // Half the budget of a line of that length: it is tried on every line.
    const int32_t granted = 2 * n + 32;
    int32_t budget = granted;
    Series series = BestSeries(s->joined, n, 0, &budget);
    s->budget -= granted - budget + n; // what it read, and the join
    if (series.count == 0 || series.end != n)
        return -1;
    return Append(out, 0, s->joined + series.full, series.full_len);
}

} // namespace phrases
