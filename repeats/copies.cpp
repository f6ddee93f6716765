// Copies within one line: a name tag repeated before its speech, a tagged
// speech said again, and the line (or its speech) sent several times.
#include "repeats/phrases_parts.h"

namespace phrases {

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

// Index of the majority among spans (start[i], end[i]) of text: the span
// most of them equal, the first on a tie (see below for two); -1 past
// kMaxVariants variants.
int32_t MajoritySpan(const char16_t *text, const int16_t *start, const int16_t *end, int32_t n)
{
    if (n <= 0)
        return -1;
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

// A name tag of two or more characters repeated right before 「 or 『
// ("少年少年少年「行くぞ」"): the tag once.
Step CollapseTagBlock(const char16_t *line, int32_t n, Scratch *s, char16_t *out, int32_t *w)
{
    int32_t q = 0;
    while (q < n && q <= kMaxTagBlockUnits && !IsSpeechOpen(line[q])) {
        if (IsBlankUnit(line[q]) || IsSentencePunctuation(line[q]))
            return kNotFound;
        q++;
    }
    s->budget -= 2 * q; // the scan, and the root of the tag block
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

// Where line[at, n) begins with the unit sequence line[from, from + len),
// after spaces: the end of that copy, or -1.
static int32_t CopyEnd(const char16_t *line, int32_t n, int32_t at, int32_t from, int32_t len)
{
    while (at < n && IsBlankUnit(line[at]))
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
    char16_t close = SpeechCloseOf(line[tag]);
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
        while (at < n && IsBlankUnit(line[at]))
            at++;
        if (copies >= 2 && at == n) {
            *w = Append(out, 0, line, speech_end);
            return kRepaired;
        }
    }
    return kNotFound;
}

// The part of text[from, to) before its marks at the end.
static int32_t WordsEnd(const char16_t *text, int32_t from, int32_t to)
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

bool ResentWeight(const char16_t *text, int32_t from, int32_t to, int32_t copies)
{
    return LengthWeight(text, from, to) >= kMinSentenceWeight || copies >= kMinManyCopies ||
           IsStatement(text, from, to);
}

// Whether copy b rebuilds copy a: the same units, or the same up to the
// marks at their ends (今日は晴れ。今日は晴れ！). Copies that differ in a
// letter or a digit are different sentences.
static bool SameCopy(const char16_t *line, int32_t a0, int32_t a1, int32_t b0, int32_t b1)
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
    s->budget -= 2 * (to - from); // the copies' bounds, then their comparison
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
            while (split > last + 1 && IsBlankUnit(line[split - 1]))
                split--;
        } else {
            while (split < gap_end && !IsBlankUnit(line[split]) &&
                   !IsOpeningPunctuation(line[split]))
                split++;
        }
        end[c] = int16_t(split);
        if (c + 1 == copies)
            break;
        while (split < gap_end && IsBlankUnit(line[split]))
            split++;
        start[c + 1] = int16_t(split);
    }
    int32_t tail = end[copies - 1];
    while (tail < to && IsBlankUnit(line[tail]))
        tail++;
    if (tail != to)
        return kNotFound;
    int32_t chosen = MajoritySpan(line, start, end, copies);
    if (chosen < 0)
        return kWeak;
    if (!ResentWeight(line, start[chosen], end[chosen], copies))
        return kWeak;
    for (int32_t c = 0; c < copies; c++) {
        if (!SameCopy(line, start[chosen], end[chosen], start[c], end[c]))
            return kNotFound;
    }
    *w = Append(out, 0, line, from);
    *w = Append(out, *w, line + start[chosen], end[chosen] - start[chosen]);
    // The blanks after the last copy were its separator: they go with the
    // copies (今日は晴れ。　×3 → 今日は晴れ。).
    *w = Append(out, *w, line + to, n - to);
    return kRepaired;
}

} // namespace phrases
