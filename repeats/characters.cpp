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

#include "repeats/units.h"

namespace {

enum {
    kMaxRounds = 6,
    kMinK = 2,
    kMaxK = 5,
    kMaxJunk = 3,           // code points after the stretch left as they are
    kMinLetterRuns = 3,     // a single run, or two, can be natural
    kMinLetterRunsCopy = 2, // with a clean copy of the line in front
};

// The runs of the text being repaired; one per code point value and place.
struct Runs {
    int16_t start[kRepeatsMaxUnits]; // first unit
    int16_t count[kRepeatsMaxUnits]; // code points in the run
    int8_t width[kRepeatsMaxUnits];  // units per code point, 1 or 2
    uint32_t cp[kRepeatsMaxUnits];   // the code point
    int32_t n;
};

void FindRuns(const char16_t *text, int32_t length, Runs *runs)
{
    runs->n = 0;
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
    bool other_letters; // a letter run that is not an ideograph
    bool doubled_mark;  // a mark k times that clean text never doubles
    bool spaced;        // a single space inside
    bool long_word;     // a word of two code points or more once divided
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
    return s.letters >= kMinLetterRuns;
}

Stretch FindStretch(const Runs &runs, int32_t from, int32_t line_end, int32_t k)
{
    Stretch s = {from, 0, 0, false, false, false, false};
    int32_t word = 0; // code points of the current word, divided
    while (s.to < line_end) {
        int32_t r = s.to;
        if (runs.count[r] % k == 0) {
            uint32_t cp = runs.cp[r];
            if (IsEvidenceLetter(cp)) {
                s.letters++;
                if (!IsIdeograph(cp))
                    s.other_letters = true;
            } else if (runs.count[r] == k && IsNeverDoubledMark(cp)) {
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
    for (int32_t r = s.to; r < line_end; r++)
        s.junk += runs.count[r];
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
    int32_t repaired_units = 0;
    int32_t letter_runs = 0;
    for (int32_t f = line_end - 1; f > base; f--) {
        bool space = IsSingleSpaceRun(runs, f);
        if (runs.count[f] % k != 0 && !space)
            return -1;
        repaired_units += KeptCount(runs, f, k) * runs.width[f];
        if (!space && IsLetter(runs.cp[f]))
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
    int32_t tag_end = NameTagEnd(text, runs.start[body], end, true);
    if (tag_end > runs.start[body] && tag_end < end)
        tag_run = RunAt(runs, body, r1, tag_end);
    // The speech's opening bracket, unrepeated after the name tag or at the
    // line's start (お母さん「ここれれにに…」): kept with the front; the
    // closing one is junk at the end.
    int32_t speech_run = tag_run >= 0 ? tag_run : body;
    if (speech_run + 1 < r1 && runs.count[speech_run] == 1 &&
        IsSpeechOpenCodePoint(runs.cp[speech_run]))
        speech_run++;
    else
        speech_run = -1;

    // A name tag, the speech's bracket, then nothing, in front; the least
    // junk, then the greatest k.
    const int32_t fronts[3] = {tag_run, speech_run, body};
    for (int32_t front : fronts) {
        if (front < 0)
            continue;
        int32_t best_k = 0;
        Stretch best = {0, 0, 0, false, false, false, false};
        for (int32_t k = kMaxK; k >= kMinK; k--) {
            Stretch s = FindStretch(runs, front, r1, k);
            if (!Evident(s, k) || s.junk > kMaxJunk)
                continue;
            if (best_k == 0 || s.junk < best.junk) {
                best = s;
                best_k = k;
            }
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
    for (int32_t base : fronts) {
        if (base < 0 || base == speech_run)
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

} // namespace

int32_t RepairRepeatedCharacters(char16_t *text, int32_t length)
{
    if (text == nullptr || length <= 0 || length > kRepeatsMaxUnits)
        return length;
    static_assert(kRepeatsMaxUnits < 0x7FFF, "run starts fit in int16_t");
    // Static, off the worker's stack: one thread at a time repairs.
    static Runs runs;
    static char16_t line[kRepeatsMaxUnits];
    static char16_t repaired[kRepeatsMaxUnits];
    int32_t w = 0;
    int32_t i = 0;
    while (i < length) {
        if (IsLineBreakUnit(text[i])) {
            text[w++] = text[i++];
            continue;
        }
        int32_t end = i;
        while (end < length && !IsLineBreakUnit(text[end]))
            end++;
        int32_t n = CopyUnits(text, i, end, line, 0);
        // A line divided by 2 where 4 would have left junk may still hold
        // runs of two: the line is read again until nothing changes. Every
        // repair makes it shorter. A line still changing at the last round
        // stays as it came, so that a second pass finds nothing either.
        bool settled = false;
        for (int32_t round = 0; round < kMaxRounds && !settled; round++) {
            FindRuns(line, n, &runs);
            int32_t m = RepairLine(line, runs, 0, runs.n, n, repaired, 0);
            settled = m >= n;
            if (!settled)
                n = CopyUnits(repaired, 0, m, line, 0);
        }
        if (!settled)
            n = CopyUnits(text, i, end, line, 0);
        // The repaired line is never longer than the original, so the
        // writes stay behind the reads.
        for (int32_t k = 0; k < n; k++)
            text[w++] = line[k];
        i = end;
    }
    text[w] = 0;
    return w;
}
