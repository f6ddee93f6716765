// The lines of a text together: copies on lines of their own, snapshots on
// lines of their own, and a block of lines sent again.
#include "repeats/phrases_parts.h"

namespace phrases {

// Fills the words of every line, reading each unit once.
static void IndexWords(const char16_t *text, Lines *lines, int32_t *budget)
{
    int32_t w = 0;
    for (int32_t k = 0; k < lines->n; k++) {
        lines->word_start[k] = int16_t(w);
        for (int32_t u = lines->start[k]; u < lines->end[k]; u++) {
            if (IsContentUnit(text[u]))
                lines->words[w++] = text[u];
        }
        lines->word_count[k] = int16_t(w - lines->word_start[k]);
        *budget -= lines->end[k] - lines->start[k] + kLineCost;
    }
}

// Whether lines a and b have the same words (their marks and spaces may
// differ); charges *budget with the units read.
static bool SameWords(const Lines &lines, int32_t a, int32_t b, int32_t *budget)
{
    int32_t n = lines.word_count[a];
    if (lines.word_count[b] != n)
        return false;
    return SameUnitsCharged(lines.words + lines.word_start[a], lines.words + lines.word_start[b], n,
                            budget);
}

// A line that is a name tag and nothing else (【Ren】 above its speech).
static bool IsTagLine(const char16_t *text, const Lines &lines, int32_t k)
{
    return NameTagEnd(text, lines.start[k], lines.end[k], false) == lines.end[k];
}

// Lines [i, e) are all the lines of the text, or all but a name tag line
// above them. Copies of a line on lines of their own count only then: a
// song or a refrain repeats a line and goes on ("春が来た", twice, then
// "どこに来た"), a resent line is the whole text.
static bool WholeText(const char16_t *text, const Lines &lines, int32_t i, int32_t e)
{
    return e == lines.n && (i == 0 || (i == 1 && IsTagLine(text, lines, 0)));
}

// text[from, to) is a name tag and a bracketed speech (【Ren】「はい」).
static bool IsTaggedSpeech(const char16_t *text, int32_t from, int32_t to)
{
    int32_t tag = NameTagEnd(text, from, to, false);
    return tag > from && tag + 2 <= to && IsSpeechOpen(text[tag]) &&
           text[to - 1] == SpeechCloseOf(text[tag]);
}

// The whole text as a tagged speech, then that speech again on each line
// after it ("【Ren】「また明日」", "「また明日」"): the first line alone.
static bool SpeechUnderTaggedLine(const char16_t *text, const Lines &lines)
{
    if (lines.n < 2)
        return false;
    int32_t tag = NameTagEnd(text, lines.start[0], lines.end[0], false);
    int32_t end = lines.end[0];
    if (tag <= lines.start[0] || tag + 2 > end || !IsSpeechOpen(text[tag]) ||
        text[end - 1] != SpeechCloseOf(text[tag]))
        return false;
    for (int32_t k = 1; k < lines.n; k++) {
        if (lines.end[k] - lines.start[k] != end - tag ||
            !SameUnits(text + tag, text + lines.start[k], end - tag))
            return false;
    }
    return true;
}

// What a search for a group of lines from line i found.
struct Group {
    int32_t kept; // the line kept, or -1 for no group
    int32_t end;  // the line after the group (kept >= 0 or weak)
    bool weak;    // a group too weak to join: its lines stay, no other rule tries them
    int32_t next; // the line to search from when there is no group
};

// Lines [i, end) that are the same line. Copies whose words agree need
// kMinLineCopyWeight, and only as the whole text; copies that are not it
// are searched past all but the last of them (next). Lines that differ
// in a letter or a digit are different lines (a menu: 右へ行く, 左へ行く,
// 右へ行く).
static Group SameLineGroup(const char16_t *text, const Lines &lines, int32_t i, int32_t *budget)
{
    Group none = {-1, i + 1, false, i + 1};
    if (i == 0 && SpeechUnderTaggedLine(text, lines))
        return {0, lines.n, false, lines.n};
    int32_t e = i + 1;
    while (e < lines.n && *budget >= 0 && SameWords(lines, i, e, budget))
        e++;
    if (e - i < 2)
        return none;
    // A name tag on a line of its own, twice before its speech.
    bool tag_twice = e < lines.n && IsTagLine(text, lines, i) && IsSpeechOpen(text[lines.start[e]]);
    // At the top of the text lines may follow the copies when there are
    // kMinTopCopies of them (the first line of a page sent three times) and
    // they weigh as a resent sentence; two may be the page's own words.
    bool whole = WholeText(text, lines, i, e);
    bool top = (i == 0 || (i == 1 && IsTagLine(text, lines, 0))) && e - i >= kMinTopCopies;
    if (!tag_twice && !whole && !top) {
        // The copies stay (the first may begin a series, the last too);
        // skipping to the last keeps the scan linear.
        none.next = e - 1;
        return none;
    }
    Group weak = {-1, e, true, e};
    if (!whole && !tag_twice)
        weak = {-1, e - 1, false, e - 1};
    if (!tag_twice && WordWeight(text, lines.start[i], lines.end[i]) < kMinLineCopyWeight)
        return weak;
    int32_t c = MajoritySpan(text, lines.start + i, lines.end + i, e - i);
    if (c < 0)
        return weak;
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
    if (votes < e - i && !last_stage && !(e - i >= 3 && 2 * votes > e - i))
        return weak;
    // Lines sent again weigh as copies within a line do: a song's or a
    // call's short line said three times (会いたい, 南無阿弥陀仏) stays.
    // A tagged speech said again needs no weight, as in a line.
    if (!tag_twice && !IsTaggedSpeech(text, lines.start[i + c], lines.end[i + c]) &&
        !ResentWeight(text, lines.start[i + c], lines.end[i + c], e - i)) {
        if (whole)
            return weak;
        none.next = e - 1;
        return none;
    }
    return {i + c, e, false, e};
}

// Lines [i, j) as a series of snapshots of one line: the full one, or -1.
static int32_t SnapshotGroup(const char16_t *text, const Lines &lines, int32_t i, int32_t *j,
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
        Group group = SameLineGroup(mid, *lines, i, budget);
        int32_t j = group.end;
        bool weak = group.weak;
        int32_t skip = group.next;
        int32_t kept = group.kept;
        if (kept < 0 && !weak) {
            j = i + 1;
            kept = SnapshotGroup(mid, *lines, i, &j, budget);
        }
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
static uint32_t g_line_hash[kMaxBlockLines];
static int16_t g_line_pi[kMaxBlockLines];

int32_t JoinRepeatedBlock(const char16_t *mid, int32_t total, Lines *lines, char16_t *out,
                          int32_t *budget)
{
    int32_t m = lines->n;
    // Twice the units of the lines (the hash, then the copies compared);
    // the line breaks between them are never read.
    for (int32_t k = 0; k < m; k++)
        *budget -= 2 * (lines->end[k] - lines->start[k]) + 1;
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

} // namespace phrases
