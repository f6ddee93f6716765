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
#include "repeats/phrases_parts.h"

using namespace phrases;

namespace {

// Where the speech of line[from, n) closes when the speech fills it (「…」
// with no other bracket of its kind inside): n - 1, else -1.
int32_t FramedSpeechEnd(const char16_t *line, int32_t from, int32_t n)
{
    if (n - from < 3 || !IsSpeechOpen(line[from]))
        return -1;
    char16_t close = SpeechCloseOf(line[from]);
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
    // The name tag's reading, three times over (the tag block, the speech
    // copies, the tag here), and the speech's scan.
    s->budget -= 3 * (n < kMaxTagBlockUnits ? n : kMaxTagBlockUnits) + n;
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
    while (indent < n && IsBlankUnit(line[indent]))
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
        if (s->budget < 0)
            return n; // the whole text comes back as it came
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
        // Past the budget the text stays as it came: no need to read on.
        if (scratch->budget < 0)
            return w;
        if (IsRepairLineBreak(text[i])) {
            mid[w++] = text[i++];
            continue;
        }
        int32_t e = i;
        while (e < length && !IsRepairLineBreak(text[e]))
            e++;
        scratch->budget -= kLineCost;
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

namespace phrases {

int32_t RepairPhrasesWithin(char16_t *text, int32_t length, int32_t *budget)
{
    if (text == nullptr || length <= 0 || length > kRepeatsMaxUnits)
        return length;
    static_assert(kMaxUnits < 0x7FFF, "positions fit in int16_t");
    Scratch *scratch = &g_scratch;
    Lines *lines = &g_lines;
    scratch->budget = *budget;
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
        if (pass == kMaxRounds) {
            *budget = -1;
            return Unchanged(text, length);
        }
        int32_t before = n;
        n = RepairEachLine(text, n, scratch, g_mid, lines, pass > 0);
        char16_t *from = g_mid;
        char16_t *to = g_joined_lines;
        for (int32_t round = 0;; round++) {
            if (round == kMaxRounds || scratch->budget < 0) {
                *budget = -1;
                return Unchanged(text, length);
            }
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
        if (scratch->budget < 0) {
            *budget = -1;
            return Unchanged(text, length);
        }
        for (int32_t i = 0; i < n; i++)
            text[i] = from[i];
        text[n] = 0;
        *budget = scratch->budget;
        if (n == before)
            return n;
    }
}

} // namespace phrases

int32_t RepairRepeatedPhrases(char16_t *text, int32_t length)
{
    int32_t budget = kBudgetPerUnit * length + kBudgetBase;
    return RepairPhrasesWithin(text, length, &budget);
}
