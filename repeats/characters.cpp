// The repair of repeated characters: "おおははよようう" becomes "おはよう".
//
// Each line is cut into runs of one code point. A reading of the line is a
// front (nothing, a name tag, or a clean copy of the line), then a stretch
// of runs that are each k long or a multiple of k (a single space may stay
// single), then at most kMaxJunk code points of junk. A reading needs
// evidence: kMinLetterRuns runs of letters in the stretch (digits,
// punctuation and dashes say nothing), fewer only when a clean copy in
// front shows what the line is. All of it is linear in the line's length.
#include "repeats/repeats.h"

#include "repeats/phrases_parts.h"
#include "repeats/units.h"

namespace {

enum {
    kMaxRounds = 6,
    kMinK = 2,
    kMaxK = 5,
    kMaxJunk = 3,           // code points after the stretch left as they are
    kMinLetterRuns = 3,     // a single run, or two, can be natural
    kMinLetterRunsCopy = 2, // with a clean copy of the line in front
    kMaxBareTagUnits = 16,  // a tag before the speech's bracket that is no name (？？？)
};

// Kinds of a run's code point, read once when the runs are found.
enum : uint8_t {
    kRunLetter = 1,    // IsEvidenceLetter
    kRunIdeograph = 2, // and an ideograph
    kRunLatin = 4,     // and a Latin letter, narrow or full-width
    kRunNeverDoubled = 8,
    kRunMark = 16, // neither a letter nor a digit: punctuation, a blank, a symbol
};

// Units the repair may still read (module-level: one thread at a time
// repairs); below zero, the text comes back as it came.
int32_t g_budget = 0;

// Latin letters each doubled with nothing else doubled (aabbcc, id:
// aabbccdd) are codes and colours: such a reading stands only when another
// line of the text was repaired. Set for the pass that allows it; the
// first pass notes whether it refused one and whether it repaired a line.
bool g_latin_pairs_allowed = false;
bool g_latin_pairs_refused = false;
bool g_line_repaired = false;

// The runs of the text being repaired; one per code point value and place.
struct Runs {
    int16_t start[kRepeatsMaxUnits]; // first unit
    int16_t count[kRepeatsMaxUnits]; // code points in the run
    int8_t width[kRepeatsMaxUnits];  // units per code point, 1 or 2
    uint32_t cp[kRepeatsMaxUnits];   // the code point
    uint8_t kind[kRepeatsMaxUnits];  // kRunLetter...
    int32_t n;
};

uint8_t KindOf(uint32_t cp)
{
    if (IsEvidenceLetter(cp)) {
        uint8_t kind = kRunLetter;
        if (IsIdeograph(cp))
            kind |= kRunIdeograph;
        if (cp < 0x250 || (cp >= 0xFF21 && cp <= 0xFF5A))
            kind |= kRunLatin;
        return kind;
    }
    if (IsNeverDoubledMark(cp))
        return kRunNeverDoubled | kRunMark;
    return IsLetter(cp) || IsDigit(cp) ? 0 : kRunMark;
}

void FindRuns(const char16_t *text, int32_t length, Runs *runs)
{
    runs->n = 0;
    g_budget -= length;
    int32_t i = 0;
    while (i < length) {
        int32_t width = 1;
        uint32_t cp = CodePointAt(text, i, length, &width);
        int32_t r = runs->n;
        if (r > 0 && runs->cp[r - 1] == cp && runs->width[r - 1] == width) {
            runs->count[r - 1]++;
        } else {
            runs->start[r] = int16_t(i);
            runs->count[r] = 1;
            runs->width[r] = int8_t(width);
            runs->cp[r] = cp;
            runs->kind[r] = KindOf(cp);
            runs->n = r + 1;
        }
        i += width;
    }
}

bool IsSingleSpaceRun(const Runs &runs, int32_t r)
{
    return runs.count[r] == 1 && runs.cp[r] < 0x10000 && IsBlankUnit(char16_t(runs.cp[r]));
}

// Code points run r keeps in the stretch.
int32_t KeptCount(const Runs &runs, int32_t r, int32_t k)
{
    return runs.count[r] % k == 0 ? runs.count[r] / k : runs.count[r];
}

// The stretch for k from run `from`: its end run, its letter runs and the
// junk's code points up to run `line_end`.
struct Stretch {
    int32_t to;
    int32_t letters;
    int32_t junk;
    bool other_letters;         // a letter run that is not an ideograph
    bool doubled_mark;          // a mark k times that clean text never doubles
    bool spaced;                // a single space inside
    bool long_word;             // a word of two code points or more once divided
    bool latin_only;            // every letter run a Latin letter
    bool doubled_mark_or_blank; // a run of a mark or a blank k times
};

bool Evident(const Stretch &s, int32_t k)
{
    // Chinese doubles words as AABB (高高兴兴, 快快乐乐), and in chains
    // (寻寻觅觅冷冷清清凄凄惨惨戚戚): ideographs alone, doubled, need a
    // doubled mark beside them (你你好好，，).
    if (k == 2 && !s.other_letters && !s.doubled_mark)
        return false;
    // Laughter and chants between spaces (ははは ふふふ, ラララ　ラララ): a
    // reading that leaves one character a word is none.
    if (s.spaced && !s.long_word)
        return false;
    if (s.letters < kMinLetterRuns)
        return false;
    // Latin letters each doubled and nothing else: a code or a colour
    // (aabbcc, ＡＡＢＢＣＣ) unless another line shows the text is garbled.
    if (k == 2 && s.latin_only && !s.doubled_mark_or_blank && !g_latin_pairs_allowed) {
        g_latin_pairs_refused = true;
        return false;
    }
    return true;
}

Stretch FindStretch(const Runs &runs, int32_t from, int32_t line_end, int32_t k)
{
    Stretch s = {from, 0, 0, false, false, false, false, true, false};
    int32_t word = 0; // code points of the current word, divided
    while (s.to < line_end) {
        int32_t r = s.to;
        if (runs.count[r] % k == 0) {
            uint8_t kind = runs.kind[r];
            if ((kind & kRunLetter) != 0) {
                s.letters++;
                if ((kind & kRunIdeograph) == 0)
                    s.other_letters = true;
                if ((kind & kRunLatin) == 0)
                    s.latin_only = false;
            } else if (runs.count[r] == k && (kind & kRunMark) != 0) {
                s.doubled_mark_or_blank = true;
                if ((kind & kRunNeverDoubled) != 0)
                    s.doubled_mark = true;
            }
            word += runs.count[r] / k;
        } else if (!IsSingleSpaceRun(runs, r) || r == from) {
            break;
        } else {
            s.spaced = true;
            word = 0;
        }
        if (word >= 2)
            s.long_word = true;
        s.to++;
    }
    // The junk after it, counted as far as it can still be junk.
    for (int32_t r = s.to; r < line_end && s.junk <= kMaxJunk; r++)
        s.junk += runs.count[r];
    g_budget -= s.to - from + 1;
    return s;
}

// Writes runs [from, to) divided by k at out + w; returns the new w.
int32_t WriteDivided(const char16_t *text, const Runs &runs, int32_t from, int32_t to, int32_t k,
                     char16_t *out, int32_t w)
{
    for (int32_t r = from; r < to; r++) {
        int32_t keep = KeptCount(runs, r, k);
        for (int32_t c = 0; c < keep; c++) {
            for (int32_t u = 0; u < runs.width[r]; u++)
                out[w++] = text[runs.start[r] + u];
        }
    }
    return w;
}

// Copies source[from, to) to dest + w; returns the new w.
int32_t CopyUnits(const char16_t *source, int32_t from, int32_t to, char16_t *dest, int32_t w)
{
    for (int32_t i = from; i < to; i++)
        dest[w++] = source[i];
    return w;
}

// Whether out[o, o_end), every code point k times (a space once or k
// times), gives back in[i, i_end): the check that a reading rebuilds the
// stretch it was read from.
bool ExpandsTo(const char16_t *out, int32_t o, int32_t o_end, const char16_t *in, int32_t i,
               int32_t i_end, int32_t k)
{
    while (o < o_end) {
        int32_t width = 1;
        CodePointAt(out, o, o_end, &width);
        int32_t times = k;
        if (width == 1 && IsBlankUnit(out[o])) {
            times = 1;
            while (times < k && i + times < i_end && in[i + times] == out[o])
                times++;
            if (times != k)
                times = 1;
        }
        for (int32_t t = 0; t < times; t++) {
            for (int32_t u = 0; u < width; u++) {
                if (i >= i_end || in[i++] != out[o + u])
                    return false;
            }
        }
        o += width;
    }
    return i == i_end;
}

int32_t RunAt(const Runs &runs, int32_t r0, int32_t r1, int32_t unit)
{
    for (int32_t r = r0; r < r1; r++) {
        if (runs.start[r] == unit)
            return r;
        if (runs.start[r] > unit)
            break;
    }
    return -1;
}

// A clean copy of the line between base and the stretch: the front's units
// (spaces at its end left out) equal the stretch divided by k, and the
// stretch reaches the end of the line. Returns the stretch's first run or -1.
int32_t FindCleanCopy(const char16_t *text, const Runs &runs, int32_t base, int32_t line_end,
                      int32_t k, int32_t *letters)
{
    int32_t base_unit = runs.start[base];
    g_budget -= 2 * (line_end - base);
    int32_t repaired_units = 0;
    int32_t letter_runs = 0;
    for (int32_t f = line_end - 1; f > base; f--) {
        bool space = IsSingleSpaceRun(runs, f);
        if (runs.count[f] % k != 0 && !space)
            return -1;
        repaired_units += KeptCount(runs, f, k) * runs.width[f];
        if (!space && (runs.kind[f] & kRunMark) == 0 && !IsDigit(runs.cp[f]))
            letter_runs++;
        if (space)
            continue;
        int32_t front_end = runs.start[f];
        while (front_end > base_unit && IsBlankUnit(text[front_end - 1]))
            front_end--;
        int32_t front_units = front_end - base_unit;
        if (front_units < repaired_units)
            return -1; // the front only gets shorter from here
        if (front_units != repaired_units || letter_runs < kMinLetterRunsCopy)
            continue;
        int32_t at = base_unit;
        bool same = true;
        for (int32_t r = f; r < line_end && same; r++) {
            int32_t keep = KeptCount(runs, r, k);
            for (int32_t c = 0; c < keep && same; c++) {
                for (int32_t u = 0; u < runs.width[r]; u++) {
                    if (text[at++] != text[runs.start[r] + u]) {
                        same = false;
                        break;
                    }
                }
            }
        }
        if (same) {
            *letters = letter_runs;
            return f;
        }
    }
    return -1;
}

// Repairs the line of runs [r0, r1) (units [begin, end)) into out + w.
int32_t RepairLine(const char16_t *text, const Runs &runs, int32_t r0, int32_t r1, int32_t end,
                   char16_t *out, int32_t w)
{
    int32_t begin = runs.start[r0];
    // An indent (the ideographic space of narration) is kept as it is.
    int32_t body = r0;
    while (body < r1 && runs.cp[body] < 0x10000 && IsBlankUnit(char16_t(runs.cp[body])))
        body++;
    if (body == r1)
        return CopyUnits(text, begin, end, out, w);
    int32_t repeated_runs = 0;
    for (int32_t r = r0; r < r1 && repeated_runs < kMinLetterRunsCopy; r++) {
        if (runs.count[r] >= kMinK)
            repeated_runs++;
    }
    if (repeated_runs < kMinLetterRunsCopy)
        return CopyUnits(text, begin, end, out, w);
    int32_t tag_run = -1;
    g_budget -= end - runs.start[body] < 32 ? end - runs.start[body] : 32;
    int32_t tag_end = NameTagEnd(text, runs.start[body], end, true);
    if (tag_end > runs.start[body] && tag_end < end)
        tag_run = RunAt(runs, body, r1, tag_end);
    // A tag the name tag rules do not read, before the speech's bracket
    // (？？？「…): the runs in front of the first 「 or 『.
    int32_t bare_tag = -1;
    for (int32_t r = body + 1; r < r1 && tag_run < 0; r++) {
        if (runs.start[r] - runs.start[body] > kMaxBareTagUnits)
            break;
        if (IsSpeechOpenCodePoint(runs.cp[r])) {
            bare_tag = r;
            break;
        }
    }
    int32_t tag_front = tag_run >= 0 ? tag_run : bare_tag;
    // The speech's opening bracket, unrepeated after the name tag or at the
    // line's start (お母さん「ここれれにに…」): kept with the front; the
    // closing one is junk at the end.
    int32_t speech_run = tag_front >= 0 ? tag_front : body;
    if (speech_run + 1 < r1 && runs.count[speech_run] == 1 &&
        IsSpeechOpenCodePoint(runs.cp[speech_run]))
        speech_run++;
    else
        speech_run = -1;

    // The whole line first when a tag is in front of the speech and it
    // divides with the rest to two characters or more (太太郎郎「「…」」);
    // a tag that would collapse to one character (ココ, ？？？, ナナ) is kept
    // as it came. Then a name tag, the speech's bracket, then nothing, in
    // front; the least junk, then the greatest k.
    const int32_t fronts[4] = {tag_front > body ? body : -1, tag_front, speech_run,
                               tag_front > body ? -1 : body};
    for (int32_t front : fronts) {
        if (front < 0)
            continue;
        int32_t best_k = 0;
        Stretch best = {0, 0, 0, false, false, false, false, true, false};
        for (int32_t k = kMaxK; k >= kMinK; k--) {
            Stretch s = FindStretch(runs, front, r1, k);
            if (!Evident(s, k) || s.junk > kMaxJunk)
                continue;
            if (best_k == 0 || s.junk < best.junk) {
                best = s;
                best_k = k;
            }
        }
        if (best_k != 0 && front == body && tag_front > body) {
            int32_t tag_code_points = 0;
            for (int32_t r = body; r < tag_front; r++)
                tag_code_points += KeptCount(runs, r, best_k);
            if (tag_code_points < 2)
                continue;
        }
        if (best_k != 0) {
            int32_t w0 = w;
            w = CopyUnits(text, begin, runs.start[front], out, w);
            int32_t divided = w;
            w = WriteDivided(text, runs, front, best.to, best_k, out, w);
            int32_t junk_start = best.to < r1 ? runs.start[best.to] : end;
            if (!ExpandsTo(out, divided, w, text, runs.start[front], junk_start, best_k))
                return CopyUnits(text, begin, end, out, w0);
            return CopyUnits(text, junk_start, end, out, w);
        }
    }

    // A clean copy in front, after the name tag or at the line's start: the
    // copy goes, the stretch is divided.
    const int32_t bases[2] = {tag_front, body};
    for (int32_t base : bases) {
        if (base < 0)
            continue;
        for (int32_t k = kMaxK; k >= kMinK; k--) {
            int32_t letters = 0;
            int32_t f = FindCleanCopy(text, runs, base, r1, k, &letters);
            if (f < 0)
                continue;
            int32_t w0 = w;
            w = CopyUnits(text, begin, runs.start[base], out, w);
            int32_t divided = w;
            w = WriteDivided(text, runs, f, r1, k, out, w);
            if (!ExpandsTo(out, divided, w, text, runs.start[f], end, k))
                return CopyUnits(text, begin, end, out, w0);
            return w;
        }
    }
    return CopyUnits(text, begin, end, out, w);
}

// One pass over the lines of text; false when the budget ran out (text is
// then half written: the caller restores it).
bool RepairLines(char16_t *text, int32_t *length)
{
    static_assert(kRepeatsMaxUnits < 0x7FFF, "run starts fit in int16_t");
    // Static, off the worker's stack: one thread at a time repairs.
    static Runs runs;
    static char16_t line[kRepeatsMaxUnits];
    static char16_t repaired[kRepeatsMaxUnits];
    int32_t w = 0;
    int32_t i = 0;
    while (i < *length) {
        if (IsRepairLineBreak(text[i])) {
            text[w++] = text[i++];
            continue;
        }
        int32_t end = i;
        while (end < *length && !IsRepairLineBreak(text[end]))
            end++;
        int32_t n = CopyUnits(text, i, end, line, 0);
        g_budget -= n + phrases::kLineCost;
        // A line divided by 2 where 4 would have left junk may still hold
        // runs of two: the line is read again until nothing changes. Every
        // repair makes it shorter. A line still changing at the last round
        // stays as it came, so that a second pass finds nothing either.
        bool settled = false;
        for (int32_t round = 0; round < kMaxRounds && !settled; round++) {
            FindRuns(line, n, &runs);
            int32_t m = RepairLine(line, runs, 0, runs.n, n, repaired, 0);
            if (g_budget < 0)
                return false;
            settled = m >= n;
            if (!settled)
                n = CopyUnits(repaired, 0, m, line, 0);
        }
        if (!settled)
            n = CopyUnits(text, i, end, line, 0);
        if (n < end - i)
            g_line_repaired = true;
        // The repaired line is never longer than the original, so the
        // writes stay behind the reads.
        for (int32_t k = 0; k < n; k++)
            text[w++] = line[k];
        i = end;
    }
    text[w] = 0;
    *length = w;
    return true;
}

char16_t g_original[kRepeatsMaxUnits + 1]; // the text as it came

int32_t Unchanged(char16_t *text, int32_t length)
{
    CopyUnits(g_original, 0, length, text, 0);
    text[length] = 0;
    return length;
}

} // namespace

int32_t RepairCharactersWithin(char16_t *text, int32_t length, int32_t *budget)
{
    if (text == nullptr || length <= 0 || length > kRepeatsMaxUnits)
        return length;
    CopyUnits(text, 0, length, g_original, 0);
    g_budget = *budget;
    g_latin_pairs_allowed = false;
    g_latin_pairs_refused = false;
    g_line_repaired = false;
    int32_t n = length;
    bool within = RepairLines(text, &n);
    // Latin letters each doubled stand repaired when another line was: the
    // pass again from the text as it came, with them allowed.
    if (within && g_latin_pairs_refused && g_line_repaired) {
        Unchanged(text, length);
        g_latin_pairs_allowed = true;
        n = length;
        within = RepairLines(text, &n);
    }
    *budget = within ? g_budget : -1;
    if (!within)
        return Unchanged(text, length);
    return n;
}

int32_t RepairRepeatedCharacters(char16_t *text, int32_t length)
{
    int32_t budget = phrases::kBudgetPerUnit * length + phrases::kBudgetBase;
    return RepairCharactersWithin(text, length, &budget);
}
