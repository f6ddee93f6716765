// Repairs of text as text hooks often deliver it: every character sent
// several times, the whole line sent several times, typewriter snapshots.
// Each works in place on a NUL-terminated text and never makes it longer;
// a text it cannot read unambiguously is left exactly as it is.
//
// Both read the text as lines: stretches between line breaks (runs of CR,
// LF and U+0003, the units the pipeline and the games put between lines).
// Line breaks themselves are never changed by the character repair.
//
// The rule over all rules: a reading of a line (or of the text) is kept
// only when garbling it by the mechanism found gives back the input, apart
// from the separators that mechanism allows; otherwise the line stays as
// it came. Characters: each run of the reading k times, the front and the
// junk at the end as they were (ExpandsTo). Copies: the kept copy n times,
// only spaces between, a copy's marks at its end aside (SameCopy).
// Series: the snapshots drawn from the full one, in order, spaces between
// (SeriesRebuilds). A repair still changing at its last round, or past its
// budget of units read, returns the text as it came.
//
// Index of the rules (file: function; thresholds; tests in
// tests/native/repeats_test.cpp that pin them, by their rows' names):
//
// characters.cpp
//   - A line's runs divided by k: RepairLine, FindStretch, Evident;
//     kMinK..kMaxK = 2..5, kMaxJunk = 3 code points, kMinLetterRuns = 3.
//     Rows "five times", "seven times: no k", "two/three letter runs",
//     "three/four units of junk".
//   - The front kept: an indent of spaces, a name tag (NameTagEnd), the
//     speech's unrepeated 「 or 『 after it: RepairLine's fronts. Rows "an
//     indent, then every character twice", "a name, an unrepeated bracket,
//     the speech doubled", "a name that looks doubled stays". The whole
//     line first when the tag divides to two characters or more; a tag
//     that would collapse to one (ココ, ？？？ before 「 within
//     kMaxBareTagUnits = 16) is kept: rows "a tag of one mark three times
//     kept", "a two-kana name kept", "a name of two characters divided".
//   - Latin letters each doubled and nothing else doubled (no mark or
//     blank k times): only when another line of the text was repaired
//     (RepairCharactersWithin's second pass). Clean rows "aabbcc",
//     "id: aabbccdd"; row "Latin letters doubled beside a garbled line".
//   - A clean copy in front dropped: FindCleanCopy; kMinLetterRunsCopy = 2.
//     Row "a clean copy in front goes".
//   - No evidence: runs of ー and っ (IsProlongingMark), ideographs alone
//     doubled without a doubled mark beside them (IsNeverDoubledMark),
//     readings that leave one-character words between spaces: Evident.
//     EmphasisAndNearLinesAreLeftAlone, "Chinese, four runs and a doubled
//     comma".
//   - Rounds per line: kMaxRounds = 6, then the line as it came.
//
// The phrase repair: phrases.cpp drives it (thresholds in phrases_parts.h).
// One line (phrases.cpp: RepairLineStep, after an indent RepairIndentedStep;
// up to kMaxRounds = 6 steps, then the line as it came)
//   - A name tag repeated before 「: copies.cpp, CollapseTagBlock; kMaxTagBlockUnits =
//     48; two kana or Latin letters twice are a word or a name (ココ, MOMO).
//     Rows "tag twice", "MOMO「はい」".
//   - A tagged speech said again: CollapseSpeechCopies (short ones too).
//   - The line, the speech in its brackets or after its tag as copies:
//     copies.cpp, CollapseCopies (the brackets: phrases.cpp,
//     FramedSpeechEnd). The words of a copy weigh kMinCopyWeight = 10 (else
//     the line stops: "ドキドキ"); copies joined by commas are speech. A
//     resent sentence, not emphasis, when the copy with its marks weighs
//     kMinSentenceWeight = 24 (a dozen wide characters), or there are
//     kMinManyCopies = 4 copies, or it is a statement (IsStatement: a full
//     stop after its words and kMinStatementIdeographs = 2 ideographs or
//     kMinStatementWords = 3 Latin words). Copies that differ in a letter
//     are different sentences (ResentWeight). The blanks after the last
//     copy go with it ("the separator after the last copy goes with it").
//     ThresholdsAtTheirEdges "weight 24/23",
//     "three/four copies of a call"; BrokenTextIsRepaired "a statement of
//     two ideographs", "of three Latin words"; the clean rows "あの人だよ。",
//     "Goodbye everyone.".
//   - Typewriter series: snapshots.cpp, CollapseSnapshots, BestSeries,
//     ParseSeries;
//     kMinSnapshots = 3, kMinFullSnapshot = 4 word code points,
//     kMinSeriesUnits = 9, kMaxCandidates = 8, kMaxSeriesPerLine = 32, a
//     budget of 4n + 64 units per line; only spaces between snapshots (a
//     series with commas is a stutter). Rows "two/three snapshots", "a full
//     snapshot of three", "with spaces", the comma stutters.
//
// Lines together (lines.cpp: JoinLines, up to kMaxRounds rounds a pass,
// kMaxRounds passes)
//   - Copies on lines of their own: SameLineGroup; words of
//     kMinLineCopyWeight = 8 and ResentWeight as in a line (a tagged
//     speech needs none), only as the whole text (under a tag line at
//     most) or kMinTopCopies = 3 at the top with lines after them. Rows
//     "line copies of weight 24/23", "four line copies of weight 8/6",
//     "the first line of a page three times"; the song rows. Lines whose marks
//     differ: three or more with a majority, or a line and the same with
//     its last mark. Lines that differ in a letter stay. Rows "line copies
//     of weight 8/6", "near-copies on lines, punctuation, three with a
//     majority", the menu and alternating lines.
//   - Snapshots on lines of their own: SnapshotGroup. Rows "on lines of
//     their own", "shrinking, on lines".
//   - A series the worker's cycles cut: phrases.cpp, RepairEachLine, with
//     snapshots.cpp, JoinedSeries (half a line's budget), over up to
//     kMaxJoinedLines = 3 lines before, never over lines one unit apart
//     (those are SnapshotGroup's) nor one code point said again. Rows "a series cut right after its
//     first snapshot", "a series cut twice", "a series over three cycles".
//   - A block of lines sent again: lines.cpp, JoinRepeatedBlock; with a name tag, or
//     of kMinSentenceWeight. Rows "tag line and speech line again", "an
//     untagged block of a sentence's weight / lighter than that".
//   - Cost: every step of both repairs (the character repair's runs,
//     stretches, tags and clean copies, the tag and copy scans, the
//     snapshot checks, the look for a cut series) charges the units it
//     reads, and each loop over lines kLineCost = 4 a line, to one budget
//     of kBudgetPerUnit = 8 per unit of the lines and per line (line
//     breaks left out) plus kBudgetBase = 2048; every loop stops once it
//     is spent, and the text stays as it came. RepairRepeatsAsCut spends
//     at most twice that. bench/native/core_bench.cpp measures the shapes
//     that cost most (the typewriter page among them), searches for slower
//     ones and counts the budget each used (RepairRepeatsLastCost).
//
// repeats.cpp: RepairRepeats runs the repairs that are on, characters then
// phrases, up to 6 rounds, then the text as it came. RepairRepeatsAsCut
// (the cleanup's) then reads the text again with 「 」 (and U+808C, U+808D
// when they are breaks) as line breaks (IsRepairLineBreak), with a budget
// of its own, so that a cleanup of the output repairs nothing more:
// OnePassSeesThroughCornerBrackets; fuzz_cleanup checks it.
//
// Character classes: repeats/units.h (commas, letters, ideographs,
// prolonging marks) and units.cpp (name tags and their brackets); line
// breaks, blanks, break characters and speech brackets are the text
// room's (text/characters.h), surrogates too (text/units.h).
//
// Stack: each repair keeps its buffers in static storage (about 61 KB for
// the phrases, 20 KB for the characters' runs and lines, 3 KB for
// RepairRepeats' copy of the text), so the worker's stack holds only their
// frames, a few hundred bytes; the worker's thread keeps the stack size of
// the host's PE header. The repairs therefore
// run on one thread at a time: the worker's (or a test's).
#ifndef NUBRIK_REPEATS_H
#define NUBRIK_REPEATS_H

#include <cstdint>

// The longest text the repairs look at: the settled text of the worker's
// accumulator. A longer text is left as it is.
enum { kRepeatsMaxUnits = 1599 };

// Every character of a line, or of one stretch of it, repeated k times in
// a row (k from 2 to 5): each run is divided by k. The stretch may leave
// out a name tag in front (kept) or up to three unrepeated characters of
// junk at the end (kept); a clean copy of the line in front of it is
// dropped. A single space between words inside the stretch stays.
// length is the number of units before the NUL; returns the new length
// (the NUL is moved too).
int32_t RepairRepeatedCharacters(char16_t *text, int32_t length);

// The line sent several times, a name tag repeated before its speech, a
// repeated line or block of lines, growing or shrinking snapshots and
// near-copies: the line once. Same contract as above. Lines are settled
// one by one, then joined, until nothing changes.
int32_t RepairRepeatedPhrases(char16_t *text, int32_t length);

// The repairs that are on, in order (characters, then phrases), repeated
// until a round changes nothing, so that running them again on the result
// changes nothing either (the phrases repair can leave a line the
// character repair then reads differently). Same contract as above.
int32_t RepairRepeats(char16_t *text, int32_t length, bool characters, bool phrases);

// RepairRepeats, then the same on the lines as the cleanup's break
// conversion will cut them (「 and 」, U+0003, and with ideograph_breaks
// U+808C and U+808D, read as line breaks), so that the cleanup of the
// output repairs nothing more: a speech cut off its name tag is read as a
// line of its own (太郎「ああいあいうあいうえ」 → 太郎「あいうえ」). One budget
// for both readings; past it the reading of the text as it came once more
// with a budget of its own (what the cleanup of that text would do), and
// past that the text comes back as it came: at most twice the budget in
// all. The cleanup calls this one.
int32_t RepairRepeatsAsCut(char16_t *text, int32_t length, bool characters, bool phrases,
                           bool ideograph_breaks);

// The budget units the last RepairRepeats or RepairRepeatsAsCut charged
// (a reading past its budget counts its whole budget), for the benchmarks.
int32_t RepairRepeatsLastCost();

#endif
