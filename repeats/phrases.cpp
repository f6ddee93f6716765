// The repair of repeated phrases: a line sent several times, a name tag
// repeated before its speech, typewriter snapshots and near-copies become
// the line once.
//
// First each line on its own (between line breaks): a repeated tag block
// before 「 or 『, then the line (or the speech after its name tag) as n
// copies whose words agree, then the line as series of snapshots. Then the
// lines together: consecutive lines that are copies, near-copies or
// snapshots of one line become that line, and a block of lines at the top
// sent again becomes the block once. Each rule asks for evidence (a
// long enough unit, three snapshots) and leaves the text alone without it.
// The rounds repeat until nothing changes, so a second pass finds nothing.
#include "repeats/repeats.h"

#include "repeats/units.h"

namespace {

enum {
    kMaxUnits = kRepeatsMaxUnits,
    kMaxTagBlockUnits = 48, // a repeated name tag before its speech
    kMinCopyWeight = 10,    // the words of one copy: five wide characters
    kMinLineCopyWeight = 8, // the same, for copies on lines of their own
    kMinSnapshots = 3,      // "こ、ここ" is a stutter, not a typewriter
    kMinFullSnapshot = 4,   // code points of the full snapshot
    kMaxSeriesPerLine = 32,
    kMaxCandidates = 8, // first snapshot lengths tried per kind
    kMaxVariants = 8,   // distinct near-copies counted for the majority
    kMaxRounds = 6,
    kMinStepUnits = 5,   // 少年少年「
    kMinSeriesUnits = 9, // three snapshots, the longest of four units
};

// ---- Small helpers ------------------------------------------------------

bool SameUnits(const char16_t *a, const char16_t *b, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Compares a and b over n units and charges *budget with the units read
// (up to the first mismatch, so a wrong guess costs little).
bool SameUnitsCharged(const char16_t *a, const char16_t *b, int32_t n, int32_t *budget)
{
    for (int32_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            *budget -= i + 1;
            return false;
        }
    }
    *budget -= n;
    return true;
}

int32_t Append(char16_t *out, int32_t w, const char16_t *from, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        out[w + i] = from[i];
    return w + n;
}

bool IsOpeningPunctuation(char16_t u)
{
    return u == 0x300C || u == 0x300E || u == 0xFF08 || u == u'(' || u == 0x3010 || u == u'[' ||
           u == u'"' || u == 0x201C || u == 0x2018 || u == 0x300A || u == 0x3008 || u == 0xFF1C ||
           u == u'<' || u == 0x3014 || u == 0xFF3B || u == 0x3016;
}

bool IsSentencePunctuation(char16_t u)
{
    return u == 0x3002 || u == 0x3001 || u == 0xFF01 || u == 0xFF1F || u == u'!' || u == u'?' ||
           u == u',' || u == u'.' || u == 0x2026 || u == 0x2025 || u == 0xFF0C || u == 0xFF0E;
}

bool IsKana(char16_t u) { return u >= 0x3041 && u <= 0x30FF; }

// Separators between snapshots: spaces and commas.
bool IsSnapshotSeparator(char16_t u) { return IsSpaceUnit(u) || IsCommaUnit(u); }

// A span [from, to) that cuts no surrogate pair.
bool WholeCodePoints(const char16_t *text, int32_t from, int32_t to)
{
    return !IsLowSurrogate(text[from]) && !IsHighSurrogate(text[to - 1]);
}

int32_t CodePoints(const char16_t *text, int32_t from, int32_t to)
{
    int32_t n = 0;
    for (int32_t i = from; i < to; i++) {
        if (!IsLowSurrogate(text[i]))
            n++;
    }
    return n;
}

int32_t WordWeight(const char16_t *text, int32_t from, int32_t to)
{
    int32_t weight = 0;
    for (int32_t i = from; i < to; i++) {
        if (IsContentUnit(text[i]))
            weight += ContentWeight(text[i]);
    }
    return weight;
}

// The shortest p for which s[0, m) is s[0, p) repeated; m when there is
// none. pi is scratch for m entries.
int32_t RootLength(const char16_t *s, int32_t m, int16_t *pi)
{
    if (m <= 1)
        return m;
    pi[0] = 0;
    for (int32_t i = 1; i < m; i++) {
        int32_t j = pi[i - 1];
        while (j > 0 && s[i] != s[j])
            j = pi[j - 1];
        if (s[i] == s[j])
            j++;
        pi[i] = int16_t(j);
    }
    int32_t p = m - pi[m - 1];
    return m % p == 0 ? p : m;
}

// Scratch shared by the steps of one line. The repairs run on one thread
// at a time (the worker's); each call starts from nothing.
struct Scratch {
    char16_t words[kMaxUnits];  // the content units of a line
    int16_t where[kMaxUnits];   // each one's position in the line
    int16_t pi[kMaxUnits];      // prefix function
    char16_t joined[kMaxUnits]; // two lines as one, for a series over a break
};

// Outcome of a step on one line.
enum Step { kNotFound, kWeak, kRepaired };

// Index of the majority among spans (start[i], end[i]) of text: the span
// most of them equal, the first on a tie (see below for two); -1 past
// kMaxVariants variants.
int32_t MajoritySpan(const char16_t *text, const int16_t *start, const int16_t *end, int32_t n)
{
    int32_t variant[kMaxVariants];
    int32_t votes[kMaxVariants];
    int32_t variants = 0;
    for (int32_t i = 0; i < n; i++) {
        int32_t len = end[i] - start[i];
        int32_t v = 0;
        while (v < variants) {
            int32_t j = variant[v];
            if (end[j] - start[j] == len && SameUnits(text + start[j], text + start[i], len))
                break;
            v++;
        }
        if (v == variants) {
            if (variants == kMaxVariants)
                return -1;
            variant[variants] = i;
            votes[variants] = 0;
            variants++;
        }
        votes[v]++;
    }
    int32_t best = 0;
    for (int32_t v = 1; v < variants; v++) {
        if (votes[v] > votes[best])
            best = v;
    }
    // Of two, the second when it is the first with one more unit at its
    // end: the typewriter's last stage (今日は晴れ, 今日は晴れ。).
    int32_t len0 = end[0] - start[0];
    if (n == 2 && best == 0 && end[1] - start[1] == len0 + 1 &&
        SameUnits(text + start[0], text + start[1], len0))
        return 1;
    return variant[best];
}

// ---- One line -------------------------------------------------------------

// A name tag of two or more characters repeated right before 「 or 『
// ("少年少年少年「行くぞ」"): the tag once.
Step CollapseTagBlock(const char16_t *line, int32_t n, Scratch *s, char16_t *out, int32_t *w)
{
    int32_t q = 0;
    while (q < n && q <= kMaxTagBlockUnits && line[q] != 0x300C && line[q] != 0x300E) {
        if (IsSpaceUnit(line[q]) || IsSentencePunctuation(line[q]))
            return kNotFound;
        q++;
    }
    if (q == 0 || q >= n || q > kMaxTagBlockUnits)
        return kNotFound;
    int32_t p = RootLength(line, q, s->pi);
    if (p == q || IsLowSurrogate(line[p]) || CodePoints(line, 0, p) < 2)
        return kNotFound;
    // Two kana said twice are a sound word (ドキドキ, ワクワク), not a name.
    if (q == 2 * p && p == 2 && IsKana(line[0]) && IsKana(line[1]))
        return kNotFound;
    *w = Append(out, 0, line, p);
    *w = Append(out, *w, line + q, n - q);
    return kRepaired;
}

bool IsSpeechOpen(char16_t u) { return u == 0x300C || u == 0x300E; }

// Where line[at, n) begins with the unit sequence line[from, from + len),
// after spaces: the end of that copy, or -1.
int32_t CopyEnd(const char16_t *line, int32_t n, int32_t at, int32_t from, int32_t len)
{
    while (at < n && IsSpaceUnit(line[at]))
        at++;
    if (at + len > n || !SameUnits(line + from, line + at, len))
        return -1;
    return at + len;
}

// A name tag, then a bracketed speech, then nothing but copies of that
// speech ("【Ren】「また明日」「また明日」") or of the tag and the speech
// together ("Ren: 「本当に？」Ren: 「本当に？」"): the tag and the speech
// once. A bracketed speech said again right after itself is no natural
// text, so a short one counts too; without a tag the line stays. Also a
// bracketed tag repeated as a block right before the speech
// ("【？？？】【？？？】「動くな」"): the tag once.
Step CollapseSpeechCopies(const char16_t *line, int32_t n, char16_t *out, int32_t *w)
{
    int32_t tag = NameTagEnd(line, 0, n, false);
    if (tag <= 0 || tag >= n)
        return kNotFound;
    int32_t block = NameTagEnd(line, 0, n, true);
    if (block > tag && block < n && IsSpeechOpen(line[block])) {
        *w = Append(out, 0, line, tag);
        *w = Append(out, *w, line + block, n - block);
        return kRepaired;
    }
    if (!IsSpeechOpen(line[tag]))
        return kNotFound;
    char16_t close = line[tag] == 0x300C ? 0x300D : 0x300F;
    int32_t speech_end = tag + 1;
    bool words = false;
    while (speech_end < n && line[speech_end] != close) {
        if (line[speech_end] == line[tag] || IsLineBreakUnit(line[speech_end]))
            return kNotFound;
        words = words || IsContentUnit(line[speech_end]);
        speech_end++;
    }
    if (speech_end == n || !words)
        return kNotFound;
    speech_end++;
    for (int32_t whole = 0; whole < 2; whole++) {
        int32_t from = whole ? 0 : tag;
        int32_t at = speech_end;
        int32_t copies = 1;
        for (;;) {
            int32_t next = CopyEnd(line, n, at, from, speech_end - from);
            if (next < 0)
                break;
            at = next;
            copies++;
        }
        while (at < n && IsSpaceUnit(line[at]))
            at++;
        if (copies >= 2 && at == n) {
            *w = Append(out, 0, line, speech_end);
            return kRepaired;
        }
    }
    return kNotFound;
}

// 0 for the same unit, 1 for another, 2 for the same Latin letter in
// another case: "Buffalo buffalo" said over and over is a sentence.
int32_t UnitDistance(char16_t a, char16_t b)
{
    if (a == b)
        return 0;
    bool latin = a < 0x80 && b < 0x80 && IsLetter(a) && IsLetter(b);
    return latin && (a | 0x20) == (b | 0x20) ? 2 : 1;
}

// Words w[0, m) as three to five copies of one length, each the same as
// one copy or one unit apart from it, that copy there twice at least
// (その日…に…, その日…と…, その日…に…): the copies' length, else m.
int32_t NearCopyLength(const char16_t *words, int32_t m)
{
    for (int32_t c = 3; c <= 5; c++) {
        int32_t q = m / c;
        if (m % c != 0 || q < 2)
            continue;
        for (int32_t ref = 0; ref < 2; ref++) {
            int32_t equal = 0;
            bool near = true;
            for (int32_t t = 0; t < c && near; t++) {
                int32_t d = 0;
                for (int32_t i = 0; i < q && d < 2; i++)
                    d += UnitDistance(words[ref * q + i], words[t * q + i]);
                near = d < 2;
                equal += d == 0 ? 1 : 0;
            }
            if (near && equal >= 2)
                return q;
        }
    }
    return m;
}

// line[from, n) as n >= 2 copies whose words agree (punctuation and spaces
// may differ): the copy most of them are, the first on a tie. Copies joined
// by commas are speech ("待って、待って"), not a resent line.
Step CollapseCopies(const char16_t *line, int32_t from, int32_t n, Scratch *s, char16_t *out,
                    int32_t *w)
{
    int32_t m = 0;
    for (int32_t i = from; i < n; i++) {
        if (IsContentUnit(line[i])) {
            s->words[m] = line[i];
            s->where[m] = int16_t(i);
            m++;
        }
    }
    if (m < 2)
        return kNotFound;
    int32_t p = RootLength(s->words, m, s->pi);
    if (p == m)
        p = NearCopyLength(s->words, m);
    if (p == m || IsLowSurrogate(s->words[p]))
        return kNotFound;
    int32_t copies = m / p;
    int32_t weight = 0;
    for (int32_t i = 0; i < p; i++)
        weight += ContentWeight(s->words[i]);
    if (weight < kMinCopyWeight)
        return kWeak;

    int16_t start[kMaxUnits];
    int16_t end[kMaxUnits];
    start[0] = int16_t(from);
    for (int32_t c = 0; c < copies; c++) {
        int32_t next_first = (c + 1) * p;
        int32_t last = s->where[next_first - 1];
        int32_t gap_end = c + 1 < copies ? s->where[next_first] : n;
        int32_t split = last + 1;
        while (split < gap_end && !IsSpaceUnit(line[split]) && !IsOpeningPunctuation(line[split]))
            split++;
        end[c] = int16_t(split);
        if (c + 1 == copies)
            break;
        for (int32_t i = last + 1; i < gap_end; i++) {
            if (IsCommaUnit(line[i]))
                return kWeak;
        }
        while (split < gap_end && IsSpaceUnit(line[split]))
            split++;
        start[c + 1] = int16_t(split);
    }
    int32_t chosen = MajoritySpan(line, start, end, copies);
    if (chosen < 0)
        return kWeak;
    *w = Append(out, 0, line, from);
    *w = Append(out, *w, line + start[chosen], end[chosen] - start[chosen]);
    *w = Append(out, *w, line + end[copies - 1], n - end[copies - 1]);
    return kRepaired;
}

// How one snapshot follows the one before it.
enum Growth { kAddEnd, kDropEnd, kAddFront, kDropFront };

struct Series {
    int32_t end;   // after its last snapshot
    int32_t count; // snapshots
    int32_t full;  // the longest snapshot (the last of them when growing)
    int32_t full_len;
};

// Code points of words in text[from, to).
int32_t WordCodePoints(const char16_t *text, int32_t from, int32_t to)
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

// The series of snapshots at line[at] with a first snapshot of first_len
// units, each next one grown or shrunk as `growth` says, separated by
// snapshot separators when `separated`. Exact copies of the full snapshot
// after a growing series belong to it. *budget counts the units read; a
// count of 0 means no series.
Series ParseSeries(const char16_t *line, int32_t n, int32_t at, int32_t first_len, Growth growth,
                   bool separated, int32_t *budget)
{
    Series series = {at + first_len, 1, at, first_len};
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
        int32_t compare = grows ? len : next_len;
        const char16_t *from = line + pos + (growth == kDropFront ? 1 : 0);
        const char16_t *to = line + q + (growth == kAddFront ? 1 : 0);
        if (!SameUnitsCharged(from, to, compare, budget) || *budget < 0)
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

bool StrongSeries(const char16_t *line, const Series &s)
{
    return StrongSnapshots(line, s.full, s.full_len, s.count);
}

// The longest strong series that starts at line[at]; count 0 for none.
// The second snapshot begins with line[at] (growing or shrinking at the
// end), has it right after its first unit (growing at the front), or
// begins with line[at + 1] (shrinking at the front): the first
// kMaxCandidates places of each give the first snapshot's length.
Series BestSeries(const char16_t *line, int32_t n, int32_t at, int32_t *budget)
{
    Series best = {0, 0, 0, 0};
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
                Series s = ParseSeries(line, n, at, first_len, growth, sep != 0, budget);
                if (StrongSeries(line, s) && s.end > best.end)
                    best = s;
            }
        }
    }
    return best;
}

// line[from, n) as one series of snapshots after another, each strong,
// with the separators between them: the full snapshot of each, the
// separators kept. Gives up when the comparisons pass a budget linear in
// the line's length.
Step CollapseSnapshots(const char16_t *line, int32_t from, int32_t n, char16_t *out, int32_t *w)
{
    int32_t budget = 4 * n + 64;
    int32_t o = Append(out, 0, line, from);
    int32_t at = from;
    for (int32_t series = 0; at < n; series++) {
        if (series == kMaxSeriesPerLine)
            return kNotFound;
        Series s = BestSeries(line, n, at, &budget);
        if (s.count == 0 || budget < 0)
            return kNotFound;
        o = Append(out, o, line + s.full, s.full_len);
        at = s.end;
        while (at < n && IsSnapshotSeparator(line[at]))
            out[o++] = line[at++];
    }
    *w = o;
    return kRepaired;
}

// One step over a line of n units: a repeated tag block, then copies of the
// whole line or of the speech after its name tag, then snapshots. Returns
// the length written to out, or n with out unused when nothing applies.
// Copies too short to tell from speech stop the line here ("ドキドキ").
int32_t RepairLineStep(const char16_t *line, int32_t n, Scratch *s, char16_t *out)
{
    int32_t w = n;
    // The shortest line any step can shorten: a two-unit tag twice and 「.
    if (n < kMinStepUnits)
        return n;
    if (CollapseTagBlock(line, n, s, out, &w) == kRepaired)
        return w;
    if (CollapseSpeechCopies(line, n, out, &w) == kRepaired)
        return w;
    Step step = CollapseCopies(line, 0, n, s, out, &w);
    if (step == kRepaired)
        return w;
    int32_t tag = NameTagEnd(line, 0, n, false);
    bool has_tag = tag > 0 && tag < n;
    if (step == kNotFound && has_tag) {
        step = CollapseCopies(line, tag, n, s, out, &w);
        if (step == kRepaired)
            return w;
    }
    if (step == kWeak)
        return n;
    if (n < kMinSeriesUnits)
        return n;
    if (has_tag && CollapseSnapshots(line, tag, n, out, &w) == kRepaired)
        return w;
    if (CollapseSnapshots(line, 0, n, out, &w) == kRepaired)
        return w;
    return n;
}

// Repairs line[0, n) in place until a step changes nothing; returns its
// new length. Every step that applies makes the line shorter.
int32_t RepairOneLine(char16_t *line, int32_t n, Scratch *s)
{
    char16_t next[kMaxUnits];
    for (int32_t round = 0; round < kMaxRounds && n > 0; round++) {
        int32_t m = RepairLineStep(line, n, s, next);
        if (m >= n)
            break;
        for (int32_t i = 0; i < m; i++)
            line[i] = next[i];
        n = m;
    }
    return n;
}

// ---- Lines together -----------------------------------------------------

struct Lines {
    int16_t start[kMaxUnits];
    int16_t end[kMaxUnits];
    int32_t n;
};

bool SameWords(const char16_t *text, int32_t a0, int32_t a1, int32_t b0, int32_t b1)
{
    for (;;) {
        while (a0 < a1 && !IsContentUnit(text[a0]))
            a0++;
        while (b0 < b1 && !IsContentUnit(text[b0]))
            b0++;
        if (a0 == a1 || b0 == b1)
            return a0 == a1 && b0 == b1;
        if (text[a0++] != text[b0++])
            return false;
    }
}

int32_t Mismatches(const char16_t *a, const char16_t *b, int32_t n, int32_t stop)
{
    int32_t d = 0;
    for (int32_t i = 0; i < n && d < stop; i++) {
        if (a[i] != b[i])
            d++;
    }
    return d;
}

// The kind of step from line a to line b, or -1.
int32_t LineGrowth(const char16_t *text, const Lines &lines, int32_t a, int32_t b, int32_t want)
{
    const char16_t *x = text + lines.start[a];
    const char16_t *y = text + lines.start[b];
    int32_t la = lines.end[a] - lines.start[a];
    int32_t lb = lines.end[b] - lines.start[b];
    for (int32_t g = 0; g < 4; g++) {
        if (want >= 0 && g != want)
            continue;
        bool match = false;
        if (g == kAddEnd && lb == la + 1)
            match = SameUnits(x, y, la);
        else if (g == kAddFront && lb == la + 1)
            match = SameUnits(x, y + 1, la);
        else if (g == kDropEnd && lb == la - 1)
            match = SameUnits(x, y, lb);
        else if (g == kDropFront && lb == la - 1)
            match = SameUnits(x + 1, y, lb);
        if (match)
            return g;
    }
    return -1;
}

// A line that is a name tag and nothing else (【Ren】 above its speech).
bool IsTagLine(const char16_t *text, const Lines &lines, int32_t k)
{
    return NameTagEnd(text, lines.start[k], lines.end[k], false) == lines.end[k];
}

// Lines [i, e) are all the lines of the text, or all but a name tag line
// above them. Copies of a line on lines of their own count only then: a
// song or a refrain repeats a line and goes on ("春が来た", twice, then
// "どこに来た"), a resent line is the whole text.
bool WholeText(const char16_t *text, const Lines &lines, int32_t i, int32_t e)
{
    return e == lines.n && (i == 0 || (i == 1 && IsTagLine(text, lines, 0)));
}

// Lines [i, j) that are the same line: the index of the one kept, or -1.
// Copies whose words agree need kMinLineCopyWeight; near-copies that
// differ in one unit need three lines and a majority of two. Both only
// as the whole text; copies that are not it set *skip past all but the
// last of them.
// The whole text as a tagged speech, then that speech again on each line
// after it ("【Ren】「また明日」", "「また明日」"): the first line alone.
bool SpeechUnderTaggedLine(const char16_t *text, const Lines &lines)
{
    if (lines.n < 2)
        return false;
    int32_t tag = NameTagEnd(text, lines.start[0], lines.end[0], false);
    int32_t end = lines.end[0];
    if (tag <= lines.start[0] || tag + 2 > end || !IsSpeechOpen(text[tag]) ||
        text[end - 1] != (text[tag] == 0x300C ? 0x300D : 0x300F))
        return false;
    for (int32_t k = 1; k < lines.n; k++) {
        if (lines.end[k] - lines.start[k] != end - tag ||
            !SameUnits(text + tag, text + lines.start[k], end - tag))
            return false;
    }
    return true;
}

int32_t SameLineGroup(const char16_t *text, const Lines &lines, int32_t i, int32_t *j, bool *weak,
                      int32_t *skip)
{
    *weak = false;
    if (i == 0 && SpeechUnderTaggedLine(text, lines)) {
        *j = lines.n;
        return 0;
    }
    int32_t e = i + 1;
    while (e < lines.n &&
           SameWords(text, lines.start[i], lines.end[i], lines.start[e], lines.end[e]))
        e++;
    if (e - i >= 2) {
        // A name tag on a line of its own, twice before its speech.
        bool tag_twice = e < lines.n && IsTagLine(text, lines, i) &&
                         IsSpeechOpen(text[lines.start[e]]);
        if (!tag_twice && !WholeText(text, lines, i, e)) {
            // The copies stay (the first may begin a series, the last
            // too); skipping to the last keeps the scan linear.
            *skip = e - 1;
            return -1;
        }
        *j = e;
        if (!tag_twice && WordWeight(text, lines.start[i], lines.end[i]) < kMinLineCopyWeight) {
            *weak = true;
            return -1;
        }
        int32_t c = MajoritySpan(text, lines.start + i, lines.end + i, e - i);
        if (c < 0)
            *weak = true;
        return c < 0 ? -1 : i + c;
    }

    // Three lines at least; the kept one differs from line i in one unit
    // at most.
    int32_t len = lines.end[i] - lines.start[i];
    if (i + 2 >= lines.n || WordWeight(text, lines.start[i], lines.end[i]) + 2 < kMinLineCopyWeight)
        return -1;
    e = i + 1;
    while (e < lines.n && e - i < kMaxVariants * 2 && lines.end[e] - lines.start[e] == len &&
           Mismatches(text + lines.start[i], text + lines.start[e], len, 3) <= 2)
        e++;
    if (e - i < 3 || !WholeText(text, lines, i, e))
        return -1;
    int32_t c = i + MajoritySpan(text, lines.start + i, lines.end + i, e - i);
    if (c < i || WordWeight(text, lines.start[c], lines.end[c]) < kMinLineCopyWeight)
        return -1;
    int32_t votes = 0;
    for (int32_t k = i; k < e; k++) {
        int32_t d = Mismatches(text + lines.start[c], text + lines.start[k], len, 2);
        if (d > 1)
            return -1;
        if (d == 0)
            votes++;
    }
    if (votes < 2 || !WholeCodePoints(text, lines.start[c], lines.end[c]))
        return -1;
    *j = e;
    return c;
}

// Lines [i, j) as a series of snapshots of one line: the full one, or -1.
int32_t SnapshotGroup(const char16_t *text, const Lines &lines, int32_t i, int32_t *j)
{
    if (i + 1 >= lines.n)
        return -1;
    int32_t growth = LineGrowth(text, lines, i, i + 1, -1);
    if (growth < 0)
        return -1;
    int32_t e = i + 1;
    while (e + 1 < lines.n && LineGrowth(text, lines, e, e + 1, growth) == growth)
        e++;
    bool grows = growth == kAddEnd || growth == kAddFront;
    int32_t full = grows ? e : i;
    int32_t count = e - i + 1;
    int32_t len = lines.end[full] - lines.start[full];
    while (grows && e + 1 < lines.n && lines.end[e + 1] - lines.start[e + 1] == len &&
           SameUnits(text + lines.start[full], text + lines.start[e + 1], len))
        e++;
    if (!StrongSnapshots(text, lines.start[full], len, count))
        return -1;
    *j = e + 1;
    return full;
}

// Whether line can begin with the snapshot after one that ends before:
// some tail before[p, before_len) of two units or more (p = 0 first, then
// up to kMaxCandidates places from the end) is line's start grown or shrunk
// by one unit at the end or at the front. Cheap, so that pages of lines
// that are no cut series cost little more.
bool MayContinue(const char16_t *before, int32_t before_len, const char16_t *line, int32_t line_len)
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
        if (tail <= line_len && tail >= 2 && SameUnits(t, line, tail))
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
    if (!MayContinue(before, before_len, line, line_len))
        return -1;
    // One unit over and over (ああああ) is a shout on two lines, not a
    // typewriter; a line twice is no series either.
    int32_t k = 1;
    while (k < before_len && before[k] == before[0])
        k++;
    if (k == before_len || (before_len == line_len && SameUnits(before, line, line_len)))
        return -1;
    int32_t w = Append(s->joined, 0, before, before_len);
    Append(s->joined, w, line, line_len);
    // The same budget as for a line of that length.
    int32_t budget = 4 * n + 64;
    Series series = BestSeries(s->joined, n, 0, &budget);
    if (series.count == 0 || budget < 0 || series.end != n)
        return -1;
    return Append(out, 0, s->joined + series.full, series.full_len);
}

// Splits text into lines, repairs each on its own into mid (unless the
// lines are `settled` already: then only a series cut by a line break is
// joined) and records where each line stands there. Returns mid's length.
int32_t RepairEachLine(const char16_t *text, int32_t length, Scratch *scratch, char16_t *mid,
                       Lines *lines, bool settled)
{
    lines->n = 0;
    int32_t w = 0;
    int32_t i = 0;
    while (i < length) {
        if (IsLineBreakUnit(text[i])) {
            mid[w++] = text[i++];
            continue;
        }
        int32_t e = i;
        while (e < length && !IsLineBreakUnit(text[e]))
            e++;
        if (lines->n > 0) {
            // The breaks after the line before go with the join; its full
            // snapshot is never longer than the two lines.
            int32_t last = lines->n - 1;
            int32_t from = lines->start[last];
            int32_t joined = JoinedSeries(mid + from, lines->end[last] - from, text + i, e - i,
                                          scratch, mid + from);
            if (joined >= 0) {
                joined = RepairOneLine(mid + from, joined, scratch);
                lines->end[last] = int16_t(from + joined);
                w = from + joined;
                i = e;
                continue;
            }
        }
        for (int32_t k = i; k < e; k++)
            mid[w + k - i] = text[k];
        int32_t n = settled ? e - i : RepairOneLine(mid + w, e - i, scratch);
        lines->start[lines->n] = int16_t(w);
        lines->end[lines->n] = int16_t(w + n);
        lines->n++;
        w += n;
        i = e;
    }
    return w;
}

// The lines of mid[0, total) together: each group of copies, near-copies
// or snapshots becomes its kept line, followed by the line breaks after
// the group's last line. Writes to out and returns its length; lines is
// updated to the lines written.
int32_t JoinLines(const char16_t *mid, int32_t total, Lines *lines, char16_t *out)
{
    int32_t w = lines->n > 0 ? lines->start[0] : total;
    for (int32_t k = 0; k < w; k++)
        out[k] = mid[k];
    int32_t written = 0;
    int32_t i = 0;
    while (i < lines->n) {
        int32_t j = i + 1;
        bool weak = false;
        int32_t skip = i + 1;
        int32_t kept = SameLineGroup(mid, *lines, i, &j, &weak, &skip);
        if (kept < 0 && !weak)
            kept = SnapshotGroup(mid, *lines, i, &j);
        if (kept < 0) {
            // No group, or a weak one: its lines stay as they are.
            if (!weak)
                j = skip;
            for (int32_t k = i; k + 1 < j; k++) {
                int32_t from = lines->start[k];
                int32_t units = lines->end[k] - from;
                lines->start[written] = int16_t(w);
                lines->end[written] = int16_t(w + units);
                written++;
                w = Append(out, w, mid + from, lines->start[k + 1] - from);
            }
            kept = j - 1;
        }
        int32_t start = w;
        w = Append(out, w, mid + lines->start[kept], lines->end[kept] - lines->start[kept]);
        int32_t line_end = w;
        int32_t breaks_end = j < lines->n ? lines->start[j] : total;
        w = Append(out, w, mid + lines->end[j - 1], breaks_end - lines->end[j - 1]);
        // Entries from i on still describe mid: written <= i.
        lines->start[written] = int16_t(start);
        lines->end[written] = int16_t(line_end);
        written++;
        i = j;
    }
    lines->n = written;
    return w;
}

// Lines that begin with a block of two or more lines n >= 2 times (a name
// tag on its own line and its speech, sent again): the block once, then
// the lines after the last copy, when the block has a name tag; else the
// copies must be the whole text. Lines are compared by a hash, the copies
// found are compared unit by unit. Returns the new length (total when
// nothing changes) and updates lines.
int32_t JoinRepeatedBlock(const char16_t *mid, int32_t total, Lines *lines, char16_t *out)
{
    enum { kMaxLines = kMaxUnits / 2 + 1 }; // a line break between lines
    int32_t m = lines->n;
    if (m < 4 || m > kMaxLines)
        return total;
    uint32_t hash[kMaxLines];
    int16_t pi[kMaxLines];
    for (int32_t k = 0; k < m; k++) {
        uint32_t h = 2166136261u;
        for (int32_t u = lines->start[k]; u < lines->end[k]; u++)
            h = (h ^ mid[u]) * 16777619u;
        hash[k] = h ^ uint32_t(lines->end[k] - lines->start[k]);
    }
    pi[0] = 0;
    for (int32_t k = 1; k < m; k++) {
        int32_t j = pi[k - 1];
        while (j > 0 && hash[k] != hash[j])
            j = pi[j - 1];
        if (hash[k] == hash[j])
            j++;
        pi[k] = int16_t(j);
    }
    // The longest run of lines from the top that is a block repeated.
    int32_t copies_end = 0;
    int32_t period = 0;
    for (int32_t l = m; l >= 4 && copies_end == 0; l--) {
        int32_t p = l - pi[l - 1];
        if (p >= 2 && l % p == 0 && l / p >= 2) {
            copies_end = l;
            period = p;
        }
    }
    if (copies_end == 0)
        return total;
    int32_t weight = 0;
    bool tagged = false;
    for (int32_t k = 0; k < period; k++) {
        weight += WordWeight(mid, lines->start[k], lines->end[k]);
        if (NameTagEnd(mid, lines->start[k], lines->end[k], false) > lines->start[k])
            tagged = true;
    }
    // Lines that go on after the copies: a resent page when it names its
    // speakers, else perhaps a song's verse sung twice.
    if (weight < kMinLineCopyWeight || (copies_end < m && !tagged))
        return total;
    for (int32_t k = period; k < copies_end; k++) {
        int32_t len = lines->end[k] - lines->start[k];
        int32_t first = k % period;
        if (lines->end[first] - lines->start[first] != len ||
            !SameUnits(mid + lines->start[first], mid + lines->start[k], len))
            return total;
    }
    int32_t keep = lines->end[period - 1];
    int32_t skip_to = lines->end[copies_end - 1];
    int32_t w = Append(out, 0, mid, keep);
    w = Append(out, w, mid + skip_to, total - skip_to);
    int32_t shift = skip_to - keep;
    int32_t n = period;
    for (int32_t k = copies_end; k < m; k++) {
        lines->start[n] = int16_t(lines->start[k] - shift);
        lines->end[n] = int16_t(lines->end[k] - shift);
        n++;
    }
    lines->n = n;
    return w;
}

} // namespace

int32_t RepairRepeatedPhrases(char16_t *text, int32_t length)
{
    if (text == nullptr || length <= 0 || length > kRepeatsMaxUnits)
        return length;
    static_assert(kMaxUnits < 0x7FFF, "positions fit in int16_t");
    Scratch scratch;
    Lines lines;
    char16_t a[kMaxUnits];
    char16_t b[kMaxUnits] = {}; // cleared: the analyzer cannot follow JoinLines' writes
    // Each line is settled on its own first; joining lines leaves every
    // line as it is, so the joining is repeated until it settles. Lines a
    // pass repaired or brought together may hold a series the worker's
    // cycles cut, so when anything changed the lines are read again for
    // that alone (every change makes the text shorter).
    int32_t n = length;
    for (int32_t pass = 0; pass < kMaxRounds; pass++) {
        int32_t before = n;
        n = RepairEachLine(text, n, &scratch, a, &lines, pass > 0);
        char16_t *from = a;
        char16_t *to = b;
        for (int32_t round = 0; round < kMaxRounds; round++) {
            int32_t m = JoinLines(from, n, &lines, to);
            if (m == n)
                m = JoinRepeatedBlock(from, n, &lines, to);
            if (m == n)
                break; // nothing joined: to holds the same text
            char16_t *t = from;
            from = to;
            to = t;
            n = m;
        }
        for (int32_t i = 0; i < n; i++)
            text[i] = from[i];
        text[n] = 0;
        if (n == before)
            break;
    }
    return n;
}
