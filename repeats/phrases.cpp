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
    // A copy sent two or three times in one line is a resent sentence from
    // a dozen wide characters (24 narrow ones), its marks counted; a
    // shorter one only as a statement (see IsStatement). Calls, thanks and
    // pleas are said again for effect (ありがとう。ありがとう。, お兄ちゃん！
    // お兄ちゃん！, Somebody help me! Somebody help me!).
    kMinSentenceWeight = 24,
    kMinStatementIdeographs = 2,
    kMinStatementWords = 3, // Latin words
    kMinManyCopies = 4,     // four copies or more: no speech says that again
    kMinLineCopyWeight = 8, // the same, for copies on lines of their own
    kMinSnapshots = 3,      // "こ、ここ" is a stutter, not a typewriter
    kMinFullSnapshot = 4,   // code points of the full snapshot
    kMaxSeriesPerLine = 32,
    kMaxCandidates = 8, // first snapshot lengths tried per kind
    kMaxVariants = 8,   // distinct near-copies counted for the majority
    kMaxRounds = 6,
    kMaxJoinedLines = 3, // lines before a line that a cut series may span
    kMinStepUnits = 5,   // 少年少年「
    kMinSeriesUnits = 9, // three snapshots, the longest of four units
    // Units the whole repair may read for each unit of the text, and over
    // that: past it the text stays as it came, so no text costs more than
    // a fixed multiple of its length.
    kBudgetPerUnit = 32,
    kBudgetBase = 512,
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

// A letter that may be half of a name said twice: kana or Latin.
bool IsHalfName(char16_t u) { return IsLetter(u) && !IsIdeograph(u); }

// Separators between snapshots: spaces. Hooks put no commas between
// snapshots: a series with commas is a stutter (わ、わた、わたし、わたしは).
bool IsSnapshotSeparator(char16_t u) { return IsSpaceUnit(u); }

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

// The weight of text[from, to) with its marks, spaces left out: 2 for each
// wide code point, 1 for a narrow one.
int32_t LengthWeight(const char16_t *text, int32_t from, int32_t to)
{
    int32_t weight = 0;
    for (int32_t i = from; i < to; i++) {
        if (!IsLowSurrogate(text[i]) && !IsSpaceUnit(text[i]))
            weight += IsHighSurrogate(text[i]) || text[i] >= 0x1100 ? 2 : 1;
    }
    return weight;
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
    char16_t joined[kMaxUnits]; // lines as one, for a series over a break
    char16_t next[kMaxUnits];   // a line's next reading
    char16_t original_line[kMaxUnits];
    char16_t pair[kMaxUnits];       // lines before as one
    char16_t series_out[kMaxUnits]; // the full snapshot of a joined series
    int16_t start[kMaxUnits];       // copies found in a line
    int16_t end[kMaxUnits];
    int32_t budget; // units the whole repair may still read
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
    // Two kana said twice are a sound word (ドキドキ, ワクワク) or a name
    // (ココ), and so are two Latin letters (MOMO, ＫＯＫＯ): not a tag twice.
    if (q == 2 * p && p == 2 && IsHalfName(line[0]) && IsHalfName(line[1]))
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

// The part of text[from, to) before its marks at the end.
int32_t WordsEnd(const char16_t *text, int32_t from, int32_t to)
{
    while (to > from && !IsContentUnit(text[to - 1]))
        to--;
    return to;
}

// Whether text[from, to) reads as a statement: its words end in a full
// stop, and it holds two ideographs or three Latin words (今日は晴れ。,
// Good morning, Ren.), unlike a call or a set phrase (ありがとう。).
bool IsStatement(const char16_t *text, int32_t from, int32_t to)
{
    int32_t words_end = WordsEnd(text, from, to);
    bool stop = false;
    for (int32_t i = words_end; i < to; i++)
        stop = stop || text[i] == 0x3002 || text[i] == 0xFF0E || text[i] == u'.';
    int32_t ideographs = 0;
    int32_t latin_words = 0;
    for (int32_t i = from; i < words_end; i++) {
        ideographs += IsIdeograph(text[i]) || IsHighSurrogate(text[i]) ? 1 : 0;
        bool latin = text[i] < 0x80 && IsLetter(text[i]);
        if (latin && (i == from || !(text[i - 1] < 0x80 && IsLetter(text[i - 1]))))
            latin_words++;
    }
    return stop && (ideographs >= kMinStatementIdeographs || latin_words >= kMinStatementWords);
}

// Whether copy b rebuilds copy a: the same units, or the same up to the
// marks at their ends (今日は晴れ。今日は晴れ！). Copies that differ in a
// letter or a digit are different sentences.
bool SameCopy(const char16_t *line, int32_t a0, int32_t a1, int32_t b0, int32_t b1)
{
    if (a1 - a0 == b1 - b0 && SameUnits(line + a0, line + b0, a1 - a0))
        return true;
    int32_t a_words = WordsEnd(line, a0, a1);
    int32_t b_words = WordsEnd(line, b0, b1);
    return a_words - a0 == b_words - b0 && SameUnits(line + a0, line + b0, a_words - a0);
}

// line[from, to) as n >= 2 copies whose words agree (punctuation and
// spaces may differ), line[to, n) a closing bracket kept as it is: the
// copy most of them are, the first on a tie. Copies joined by commas are
// speech ("待って、待って"), not a resent line. A copy keeps the marks in
// front of its words (……そうか。……そうか。), and the reading must rebuild
// the line: each copy the kept one (apart from its marks at the end), only
// spaces between them.
Step CollapseCopies(const char16_t *line, int32_t from, int32_t to, int32_t n, Scratch *s,
                    char16_t *out, int32_t *w)
{
    int32_t m = 0;
    for (int32_t i = from; i < to; i++) {
        if (IsContentUnit(line[i])) {
            s->words[m] = line[i];
            s->where[m] = int16_t(i);
            m++;
        }
    }
    s->budget -= to - from;
    if (m < 2)
        return kNotFound;
    int32_t p = RootLength(s->words, m, s->pi);
    if (p == m || IsLowSurrogate(s->words[p]))
        return kNotFound;
    int32_t copies = m / p;
    int32_t weight = 0;
    for (int32_t i = 0; i < p; i++)
        weight += ContentWeight(s->words[i]);
    if (weight < kMinCopyWeight)
        return kWeak;

    int16_t *start = s->start;
    int16_t *end = s->end;
    int32_t lead = s->where[0] - from; // marks in front of the first copy's words
    start[0] = int16_t(from);
    for (int32_t c = 0; c < copies; c++) {
        int32_t next_first = (c + 1) * p;
        int32_t last = s->where[next_first - 1];
        int32_t gap_end = c + 1 < copies ? s->where[next_first] : to;
        for (int32_t i = last + 1; i < gap_end; i++) {
            if (IsCommaUnit(line[i]))
                return kWeak;
        }
        int32_t split = last + 1;
        if (c + 1 < copies && gap_end - lead > last && lead > 0 &&
            SameUnits(line + from, line + gap_end - lead, lead)) {
            split = gap_end - lead;
            while (split > last + 1 && IsSpaceUnit(line[split - 1]))
                split--;
        } else {
            while (split < gap_end && !IsSpaceUnit(line[split]) &&
                   !IsOpeningPunctuation(line[split]))
                split++;
        }
        end[c] = int16_t(split);
        if (c + 1 == copies)
            break;
        while (split < gap_end && IsSpaceUnit(line[split]))
            split++;
        start[c + 1] = int16_t(split);
    }
    int32_t tail = end[copies - 1];
    while (tail < to && IsSpaceUnit(line[tail]))
        tail++;
    if (tail != to)
        return kNotFound;
    int32_t chosen = MajoritySpan(line, start, end, copies);
    if (chosen < 0)
        return kWeak;
    int32_t length_weight = LengthWeight(line, start[chosen], end[chosen]);
    if (length_weight < kMinSentenceWeight && copies < kMinManyCopies &&
        !IsStatement(line, start[chosen], end[chosen]))
        return kWeak;
    for (int32_t c = 0; c < copies; c++) {
        if (!SameCopy(line, start[chosen], end[chosen], start[c], end[c]))
            return kNotFound;
    }
    s->budget -= 2 * (to - from);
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
    int32_t at;        // its first snapshot
    int32_t first_len; // and that one's length
    Growth growth;
    bool separated;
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

// Whether the series' snapshots, drawn from its full one in order, with
// the separators seen between them, give back line[s.at, s.end): the
// check that the reading rebuilds what it was read from.
bool SeriesRebuilds(const char16_t *line, const Series &s)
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

bool StrongSeries(const char16_t *line, const Series &s)
{
    return StrongSnapshots(line, s.full, s.full_len, s.count) && SeriesRebuilds(line, s);
}

// The longest strong series that starts at line[at]; count 0 for none.
// The second snapshot begins with line[at] (growing or shrinking at the
// end), has it right after its first unit (growing at the front), or
// begins with line[at + 1] (shrinking at the front): the first
// kMaxCandidates places of each give the first snapshot's length.
Series BestSeries(const char16_t *line, int32_t n, int32_t at, int32_t *budget)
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
Step CollapseSnapshots(const char16_t *line, int32_t from, int32_t n, char16_t *out, int32_t *w,
                       int32_t *total_budget)
{
    int32_t budget = 4 * n + 64;
    *total_budget -= budget; // all of it: a search that fails used it up
    int32_t o = Append(out, 0, line, from);
    int32_t at = from;
    for (int32_t series = 0; at < n; series++) {
        if (series == kMaxSeriesPerLine)
            return kNotFound;
        Series s = BestSeries(line, n, at, &budget);
        // A series found before the budget ran out stands when it ends the
        // line: it rebuilds what it was read from.
        if (s.count == 0 || (budget < 0 && s.end < n))
            return kNotFound;
        o = Append(out, o, line + s.full, s.full_len);
        at = s.end;
        while (at < n && IsSnapshotSeparator(line[at]))
            out[o++] = line[at++];
    }
    *w = o;
    return kRepaired;
}

// Where the speech of line[from, n) closes when the speech fills it (「…」
// with no other bracket of its kind inside): n - 1, else -1.
int32_t FramedSpeechEnd(const char16_t *line, int32_t from, int32_t n)
{
    if (n - from < 3 || !IsSpeechOpen(line[from]))
        return -1;
    char16_t close = line[from] == 0x300C ? 0x300D : 0x300F;
    if (line[n - 1] != close)
        return -1;
    for (int32_t i = from + 1; i < n - 1; i++) {
        if (line[i] == line[from] || line[i] == close)
            return -1;
    }
    return n - 1;
}

// One step over a line of n units: a repeated tag block, then copies of the
// whole line, of the speech inside its brackets or after its name tag,
// then snapshots. Returns the length written to out, or n with out unused
// when nothing applies. Copies too short to tell from speech stop the line
// here ("ドキドキ").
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
    Step step = CollapseCopies(line, 0, n, n, s, out, &w);
    if (step == kRepaired)
        return w;
    int32_t tag = NameTagEnd(line, 0, n, false);
    bool has_tag = tag > 0 && tag < n;
    if (step == kNotFound) {
        // The copies inside the speech's brackets (「すみませんすみません」),
        // or after the name tag, in brackets or not.
        int32_t speech = has_tag ? tag : 0;
        int32_t close = FramedSpeechEnd(line, speech, n);
        if (close > 0)
            step = CollapseCopies(line, speech + 1, close, n, s, out, &w);
        if (step == kNotFound && has_tag)
            step = CollapseCopies(line, tag, n, n, s, out, &w);
        if (step == kRepaired)
            return w;
    }
    if (step == kWeak)
        return n;
    if (n < kMinSeriesUnits)
        return n;
    if (has_tag && CollapseSnapshots(line, tag, n, out, &w, &s->budget) == kRepaired)
        return w;
    if (CollapseSnapshots(line, 0, n, out, &w, &s->budget) == kRepaired)
        return w;
    return n;
}

// The same after an indent (spaces at the line's start), kept as it is.
int32_t RepairIndentedStep(const char16_t *line, int32_t n, Scratch *s, char16_t *out)
{
    int32_t indent = 0;
    while (indent < n && IsSpaceUnit(line[indent]))
        indent++;
    if (indent == 0 || indent == n)
        return RepairLineStep(line, n, s, out);
    int32_t m = RepairLineStep(line + indent, n - indent, s, out + indent);
    if (m >= n - indent)
        return n;
    Append(out, 0, line, indent);
    return indent + m;
}

// Repairs line[0, n) in place until a step changes nothing; returns its
// new length. Every step that applies makes the line shorter.
// A line still changing at the last round stays as it came, so that a
// second pass finds nothing either.
int32_t RepairOneLine(char16_t *line, int32_t n, Scratch *s)
{
    char16_t *next = s->next;
    int32_t original = n;
    for (int32_t round = 0; round < kMaxRounds && n > 0; round++) {
        s->budget -= n;
        int32_t m = RepairIndentedStep(line, n, s, next);
        if (m >= n)
            return n;
        if (round == 0)
            Append(s->original_line, 0, line, n);
        for (int32_t i = 0; i < m; i++)
            line[i] = next[i];
        n = m;
    }
    if (n == 0)
        return n;
    Append(line, 0, s->original_line, original);
    return original;
}

// ---- Lines together -----------------------------------------------------

struct Lines {
    int16_t start[kMaxUnits];
    int16_t end[kMaxUnits];
    int32_t n;
    // The words of each line (its content units), side by side: line k's
    // are words[word_start[k], word_start[k] + word_count[k]). Filled by
    // IndexWords for the lines as they are.
    char16_t words[kMaxUnits];
    int16_t word_start[kMaxUnits];
    int16_t word_count[kMaxUnits];
};

// Fills the words of every line, reading each unit once.
void IndexWords(const char16_t *text, Lines *lines, int32_t *budget)
{
    int32_t w = 0;
    for (int32_t k = 0; k < lines->n; k++) {
        lines->word_start[k] = int16_t(w);
        for (int32_t u = lines->start[k]; u < lines->end[k]; u++) {
            if (IsContentUnit(text[u]))
                lines->words[w++] = text[u];
        }
        lines->word_count[k] = int16_t(w - lines->word_start[k]);
        *budget -= lines->end[k] - lines->start[k] + 1;
    }
}

// Whether lines a and b have the same words (their marks and spaces may
// differ); charges *budget with the units read.
bool SameWords(const Lines &lines, int32_t a, int32_t b, int32_t *budget)
{
    int32_t n = lines.word_count[a];
    if (lines.word_count[b] != n)
        return false;
    return SameUnitsCharged(lines.words + lines.word_start[a], lines.words + lines.word_start[b], n,
                            budget);
}

// The kind of step from line a to line b, or -1.
int32_t LineGrowth(const char16_t *text, const Lines &lines, int32_t a, int32_t b, int32_t want,
                   int32_t *budget)
{
    const char16_t *x = text + lines.start[a];
    const char16_t *y = text + lines.start[b];
    int32_t la = lines.end[a] - lines.start[a];
    int32_t lb = lines.end[b] - lines.start[b];
    *budget -= 4 * (la < lb ? la : lb) + 1;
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

// Lines [i, j) that are the same line: the index of the one kept, or -1.
// Copies whose words agree need kMinLineCopyWeight, and only as the whole
// text; copies that are not it set *skip past all but the last of them.
// Lines that differ in a letter or a digit are different lines (a menu:
// 右へ行く, 左へ行く, 右へ行く).
int32_t SameLineGroup(const char16_t *text, const Lines &lines, int32_t i, int32_t *j, bool *weak,
                      int32_t *skip, int32_t *budget)
{
    *weak = false;
    if (i == 0 && SpeechUnderTaggedLine(text, lines)) {
        *j = lines.n;
        return 0;
    }
    int32_t e = i + 1;
    while (e < lines.n && *budget >= 0 && SameWords(lines, i, e, budget))
        e++;
    if (e - i < 2)
        return -1;
    // A name tag on a line of its own, twice before its speech.
    bool tag_twice = e < lines.n && IsTagLine(text, lines, i) && IsSpeechOpen(text[lines.start[e]]);
    if (!tag_twice && !WholeText(text, lines, i, e)) {
        // The copies stay (the first may begin a series, the last too);
        // skipping to the last keeps the scan linear.
        *skip = e - 1;
        return -1;
    }
    *j = e;
    if (!tag_twice && WordWeight(text, lines.start[i], lines.end[i]) < kMinLineCopyWeight) {
        *weak = true;
        return -1;
    }
    int32_t c = MajoritySpan(text, lines.start + i, lines.end + i, e - i);
    if (c < 0) {
        *weak = true;
        return -1;
    }
    // Lines whose marks differ are one line only as three or more with a
    // majority (そうなんですか？ and そうなんですか！ are two lines), or as a
    // line and the same with its last mark (the typewriter's last stage).
    int32_t votes = 0;
    int32_t len = lines.end[i + c] - lines.start[i + c];
    for (int32_t k = i; k < e; k++) {
        if (lines.end[k] - lines.start[k] == len &&
            SameUnits(text + lines.start[i + c], text + lines.start[k], len))
            votes++;
    }
    *budget -= (e - i) * len;
    bool last_stage = e - i == 2 && c == 1 && votes == 1;
    if (votes < e - i && !last_stage && !(e - i >= 3 && 2 * votes > e - i)) {
        *weak = true;
        return -1;
    }
    return i + c;
}

// Lines [i, j) as a series of snapshots of one line: the full one, or -1.
int32_t SnapshotGroup(const char16_t *text, const Lines &lines, int32_t i, int32_t *j,
                      int32_t *budget)
{
    if (i + 1 >= lines.n)
        return -1;
    int32_t growth = LineGrowth(text, lines, i, i + 1, -1, budget);
    if (growth < 0)
        return -1;
    int32_t e = i + 1;
    while (e + 1 < lines.n && *budget >= 0 &&
           LineGrowth(text, lines, e, e + 1, growth, budget) == growth)
        e++;
    bool grows = growth == kAddEnd || growth == kAddFront;
    int32_t full = grows ? e : i;
    int32_t count = e - i + 1;
    int32_t len = lines.end[full] - lines.start[full];
    while (grows && e + 1 < lines.n && lines.end[e + 1] - lines.start[e + 1] == len &&
           SameUnitsCharged(text + lines.start[full], text + lines.start[e + 1], len, budget))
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
    if (!MayContinue(before, before_len, line, line_len))
        return -1;
    // One unit over and over (ああああ) is a shout on two lines, not a
    // typewriter; a line twice is no series either.
    int32_t k = 1;
    while (k < before_len && before[k] == before[0])
        k++;
    if ((k == before_len && k > 1) || (before_len == line_len && SameUnits(before, line, line_len)))
        return -1;
    int32_t w = Append(s->joined, 0, before, before_len);
    Append(s->joined, w, line, line_len);
    // The same budget as for a line of that length.
    int32_t budget = 4 * n + 64;
    s->budget -= budget;
    Series series = BestSeries(s->joined, n, 0, &budget);
    if (series.count == 0 || series.end != n)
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
            // Lines one unit apart are snapshots on lines of their own: the
            // lines together read them (SnapshotGroup).
            int32_t last_len = lines->end[last] - from;
            int32_t shorter = last_len < e - i ? last_len : e - i;
            bool step = (last_len - (e - i) == 1 || (e - i) - last_len == 1) &&
                        (SameUnits(mid + from, text + i, shorter) ||
                         SameUnits(mid + from + (last_len > shorter ? 1 : 0),
                                   text + i + (e - i > shorter ? 1 : 0), shorter));
            // Cut more than once (こ, これ, これは…): when the line joins the
            // one before, up to kMaxJoinedLines lines before as one, the
            // most that still read as one series.
            int32_t joined = -1;
            int32_t joined_back = 0;
            for (int32_t back = 1; back <= kMaxJoinedLines && back <= lines->n && !step; back++) {
                const char16_t *before = mid + from;
                int32_t before_len = lines->end[last] - from;
                if (back > 1) {
                    before_len = 0;
                    for (int32_t k = lines->n - back; k < lines->n; k++)
                        before_len = Append(scratch->pair, before_len, mid + lines->start[k],
                                            lines->end[k] - lines->start[k]);
                    before = scratch->pair;
                }
                int32_t got = JoinedSeries(before, before_len, text + i, e - i, scratch,
                                           scratch->series_out);
                if (got < 0)
                    break;
                joined = got;
                joined_back = back;
            }
            if (joined >= 0) {
                from = lines->start[lines->n - joined_back];
                Append(mid, from, scratch->series_out, joined);
                lines->n -= joined_back - 1;
                last = lines->n - 1;
            }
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
int32_t JoinLines(const char16_t *mid, int32_t total, Lines *lines, char16_t *out, int32_t *budget)
{
    IndexWords(mid, lines, budget);
    int32_t w = lines->n > 0 ? lines->start[0] : total;
    for (int32_t k = 0; k < w; k++)
        out[k] = mid[k];
    int32_t written = 0;
    int32_t i = 0;
    while (i < lines->n) {
        int32_t j = i + 1;
        bool weak = false;
        int32_t skip = i + 1;
        int32_t kept = SameLineGroup(mid, *lines, i, &j, &weak, &skip, budget);
        if (kept < 0 && !weak)
            kept = SnapshotGroup(mid, *lines, i, &j, budget);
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
enum { kMaxBlockLines = kMaxUnits / 2 + 1 }; // a line break between lines
uint32_t g_line_hash[kMaxBlockLines];
int16_t g_line_pi[kMaxBlockLines];

int32_t JoinRepeatedBlock(const char16_t *mid, int32_t total, Lines *lines, char16_t *out,
                          int32_t *budget)
{
    *budget -= 2 * total;
    int32_t m = lines->n;
    if (m < 4 || m > kMaxBlockLines)
        return total;
    uint32_t *hash = g_line_hash;
    int16_t *pi = g_line_pi;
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
    // Short lines that alternate (はい, うん, はい, うん) are speech: a block
    // without a name tag needs a sentence's weight.
    if ((!tagged && weight < kMinSentenceWeight) || (copies_end < m && !tagged))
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

// The scratch of the repair, static so that the worker's stack holds only
// a few frames of it: the repair runs on one thread at a time (the
// worker's, or a test's).
Scratch g_scratch;
Lines g_lines;
char16_t g_mid[kMaxUnits];
char16_t g_joined_lines[kMaxUnits];
char16_t g_original[kMaxUnits];

int32_t Unchanged(char16_t *text, int32_t length)
{
    Append(text, 0, g_original, length);
    text[length] = 0;
    return length;
}

} // namespace

int32_t RepairRepeatedPhrases(char16_t *text, int32_t length)
{
    if (text == nullptr || length <= 0 || length > kRepeatsMaxUnits)
        return length;
    static_assert(kMaxUnits < 0x7FFF, "positions fit in int16_t");
    Scratch *scratch = &g_scratch;
    Lines *lines = &g_lines;
    scratch->budget = kBudgetPerUnit * length + kBudgetBase;
    Append(g_original, 0, text, length);
    // Each line is settled on its own first; joining lines leaves every
    // line as it is, so the joining is repeated until it settles. Lines a
    // pass repaired or brought together may hold a series the worker's
    // cycles cut, so when anything changed the lines are read again for
    // that alone (every change makes the text shorter). A text that has
    // not settled at the last round, or that used up the budget, stays as
    // it came: a second pass then finds nothing either.
    int32_t n = length;
    for (int32_t pass = 0;; pass++) {
        if (pass == kMaxRounds)
            return Unchanged(text, length);
        int32_t before = n;
        n = RepairEachLine(text, n, scratch, g_mid, lines, pass > 0);
        char16_t *from = g_mid;
        char16_t *to = g_joined_lines;
        for (int32_t round = 0;; round++) {
            if (round == kMaxRounds || scratch->budget < 0)
                return Unchanged(text, length);
            int32_t m = JoinLines(from, n, lines, to, &scratch->budget);
            if (m == n)
                m = JoinRepeatedBlock(from, n, lines, to, &scratch->budget);
            if (m == n)
                break; // nothing joined: to holds the same text
            char16_t *t = from;
            from = to;
            to = t;
            n = m;
        }
        if (scratch->budget < 0)
            return Unchanged(text, length);
        for (int32_t i = 0; i < n; i++)
            text[i] = from[i];
        text[n] = 0;
        if (n == before)
            return n;
    }
}
