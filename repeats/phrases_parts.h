// The parts of the repair of repeated phrases, shared by its files:
// copies.cpp (copies within a line and name tags repeated), snapshots.cpp
// (typewriter series), lines.cpp (lines together) and phrases.cpp (the
// driver). The rules and their thresholds are indexed in repeats.h.
#ifndef NUBRIK_REPEATS_PHRASES_PARTS_H
#define NUBRIK_REPEATS_PHRASES_PARTS_H

#include <cstdint>

#include "repeats/repeats.h"
#include "repeats/units.h"

namespace phrases {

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
    kMinTopCopies = 3,      // copies on lines at the top with more lines after them
    kMinSnapshots = 3,      // "こ、ここ" is a stutter, not a typewriter
    kMinFullSnapshot = 4,   // code points of the full snapshot
    kMaxSeriesPerLine = 32,
    kMaxCandidates = 8, // first snapshot lengths tried per kind
    kCandidateCost = 4, // budget units each guess at a first snapshot costs
    kMaxVariants = 8,   // distinct near-copies counted for the majority
    kMaxRounds = 6,
    kMaxJoinedLines = 3, // lines before a line that a cut series may span
    kMinStepUnits = 5,   // 少年少年「
    kMinSeriesUnits = 9, // three snapshots, the longest of four units
    // Units the whole repair may read for each unit of the text, and over
    // that: past it the text stays as it came, so no text costs more than
    // a fixed multiple of its length.
    kBudgetPerUnit = 8,
    kBudgetBase = 2048,
    kLineCost = 4, // what each loop over lines charges a line besides its units
};

// ---- Small helpers ------------------------------------------------------

inline bool SameUnits(const char16_t *a, const char16_t *b, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Compares a and b over n units and charges *budget with the units read
// (up to the first mismatch, so a wrong guess costs little).
inline bool SameUnitsCharged(const char16_t *a, const char16_t *b, int32_t n, int32_t *budget)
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

inline int32_t Append(char16_t *out, int32_t w, const char16_t *from, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        out[w + i] = from[i];
    return w + n;
}

inline bool IsOpeningPunctuation(char16_t u)
{
    return u == kCornerOpen || u == kWhiteCornerOpen || u == 0xFF08 || u == u'(' || u == 0x3010 ||
           u == u'[' || u == u'"' || u == 0x201C || u == 0x2018 || u == 0x300A || u == 0x3008 ||
           u == 0xFF1C || u == u'<' || u == 0x3014 || u == 0xFF3B || u == 0x3016;
}

inline bool IsSentencePunctuation(char16_t u)
{
    return u == 0x3002 || u == 0x3001 || u == 0xFF01 || u == 0xFF1F || u == u'!' || u == u'?' ||
           u == u',' || u == u'.' || u == 0x2026 || u == 0x2025 || u == 0xFF0C || u == 0xFF0E;
}

// A letter that may be half of a name said twice: kana or Latin.
inline bool IsHalfName(char16_t u) { return IsLetter(u) && !IsIdeograph(u); }

// Separators between snapshots: spaces. Hooks put no commas between
// snapshots: a series with commas is a stutter (わ、わた、わたし、わたしは).
inline bool IsSnapshotSeparator(char16_t u) { return IsBlankUnit(u); }

// A span [from, to) that cuts no surrogate pair.
inline bool WholeCodePoints(const char16_t *text, int32_t from, int32_t to)
{
    return !IsLowSurrogate(text[from]) && !IsHighSurrogate(text[to - 1]);
}

inline int32_t CodePoints(const char16_t *text, int32_t from, int32_t to)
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
inline int32_t LengthWeight(const char16_t *text, int32_t from, int32_t to)
{
    int32_t weight = 0;
    for (int32_t i = from; i < to; i++) {
        if (!IsLowSurrogate(text[i]) && !IsBlankUnit(text[i]))
            weight += IsHighSurrogate(text[i]) || text[i] >= 0x1100 ? 2 : 1;
    }
    return weight;
}

inline int32_t WordWeight(const char16_t *text, int32_t from, int32_t to)
{
    int32_t weight = 0;
    for (int32_t i = from; i < to; i++) {
        if (IsContentUnit(text[i]))
            weight += ContentWeight(text[i]);
    }
    return weight;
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

// ---- Across the files ---------------------------------------------------

// copies.cpp
int32_t RootLength(const char16_t *s, int32_t m, int16_t *pi);
int32_t MajoritySpan(const char16_t *text, const int16_t *start, const int16_t *end, int32_t n);
Step CollapseTagBlock(const char16_t *line, int32_t n, Scratch *s, char16_t *out, int32_t *w);
Step CollapseSpeechCopies(const char16_t *line, int32_t n, char16_t *out, int32_t *w);
Step CollapseCopies(const char16_t *line, int32_t from, int32_t to, int32_t n, Scratch *s,
                    char16_t *out, int32_t *w);
// Whether text[from, to) sent `copies` times is a resent sentence, not
// speech said again for effect: kMinSentenceWeight with its marks, or
// kMinManyCopies copies, or a statement (a full stop after two ideographs
// or three Latin words). The same for copies in a line and on lines.
bool ResentWeight(const char16_t *text, int32_t from, int32_t to, int32_t copies);
bool IsStatement(const char16_t *text, int32_t from, int32_t to);

// snapshots.cpp
bool StrongSnapshots(const char16_t *text, int32_t full, int32_t full_len, int32_t count);
Step CollapseSnapshots(const char16_t *line, int32_t from, int32_t n, char16_t *out, int32_t *w,
                       int32_t *total_budget);
int32_t LineGrowth(const char16_t *text, const Lines &lines, int32_t a, int32_t b, int32_t want,
                   int32_t *budget);
int32_t JoinedSeries(const char16_t *before, int32_t before_len, const char16_t *line,
                     int32_t line_len, Scratch *s, char16_t *out);

// phrases.cpp: the repair with its budget drawn from *budget (units it
// may read), left there; -1 when it ran out or reached a cap, and then the
// text is as it came.
int32_t RepairPhrasesWithin(char16_t *text, int32_t length, int32_t *budget);

// lines.cpp
int32_t JoinLines(const char16_t *mid, int32_t total, Lines *lines, char16_t *out, int32_t *budget);
int32_t JoinRepeatedBlock(const char16_t *mid, int32_t total, Lines *lines, char16_t *out,
                          int32_t *budget);

} // namespace phrases

// characters.cpp: the character repair with its budget drawn from *budget,
// as RepairPhrasesWithin.
int32_t RepairCharactersWithin(char16_t *text, int32_t length, int32_t *budget);

#endif
