// Pattern rules: a rule line made of regular-expression syntax and any
// units, and a text of up to 1,597 units after the worker's CR LF, through
// the whole cleanup. The load must report the line as a rule or an error;
// with no rule, what reaches the clipboard is what it is without rules; with
// one, the output fits the working copy and the cleanup ends within a
// generous bound (PCRE2's limits and the time budget hold). Nothing may be
// read or written past the text's 1,600-unit block (AddressSanitizer).
#include <chrono>
#include <cstdint>
#include <cstring>

#include "config/config.h"
#include "fuzz/fuzz_support.h"
#include "pipeline/cleanup.h"
#include "platform/native.h"
#include "repeats/resent.h"
#include "rules/rules.h"
#include "rules/translate.h"
#include "tests/support/memory_file.h"
#include "text/limits.h"

namespace {

// The translator alone on a rule line: an error points into the pattern,
// a translation's source map too, for both translations.
void CheckTranslation(const std::u16string &line)
{
    RuleLine parsed;
    if (ParseRuleLine(line.data(), int32_t(line.size()), &parsed) != kRuleLineParsed)
        return;
    const char16_t *pattern = line.data() + parsed.pattern_from;
    int32_t n = parsed.pattern_length;
    static PatternTranslation t;
    for (uint32_t extra : {0u, uint32_t(kPatternForPlaceholders)}) {
        if (!TranslatePattern(pattern, n, parsed.flags | extra, nullptr, &t)) {
            FUZZ_CHECK(t.error != nullptr && t.error_at >= 0 && t.error_at <= n,
                       "an error at %d of %d units", int(t.error_at), int(n));
            continue;
        }
        FUZZ_CHECK(t.n > 0 && t.n <= kTranslatedCapacity, "%d units translated", int(t.n));
        for (int32_t k = 0; k <= t.n; k++)
            FUZZ_CHECK(t.from[k] >= 0 && t.from[k] <= n, "unit %d maps to %d of %d", int(k),
                       int(t.from[k]), int(n));
        FUZZ_CHECK(t.pcre2_groups >= t.groups, "%u groups translated for %u", t.pcre2_groups,
                   t.groups);
    }
}

// Pattern syntax, so that most lines compile; other bytes give any unit.
const char16_t *const kPieces[] = {
    u"a",          u"b",       u".",      u"*",     u"+",        u"?",          u"(",
    u")",          u"[",       u"]",      u"^",     u"$",        u"|",          u"\\",
    u"{",          u"}",       u",",      u"1",     u"2",        u"s",          u"d",
    u"w",          u"u",       u"p",      u"k",     u"<",        u">",          u"=",
    u"!",          u":",       u"/",      u"-",     u"n",        u"&",          u"\u3042",
    u"\U0001F600", u"\u3000",  u"\u300C", u"(?<g>", u"\\p{Han}", u"\\u{1F600}", u"(a+)+",
    u"(.*)*",      u"$1",      u"$<g>",   u"\\n",   u"(?:",      u"(?=",        u"(?<!",
    u"\\uD842",    u"\\P{Lu}", u"[^",     u"\\b",   u"\\B",      u"{0,2}",      u"(?<$x>",
    u"\\k<g>",     u"\\p{L}",  u"\\1",    u"[]",    u"x?",
};
const size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

std::u16string Piece(FuzzBytes *in)
{
    uint8_t b = FuzzByte(in);
    if (b < kPieceCount * 4)
        return kPieces[b % kPieceCount];
    return std::u16string(1, FuzzUnit(in));
}

const char16_t *const kForms[] = {u";nubrik: remove /", u";nubrik: replace /", u";nubrik: drop /"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzBytes in = {data, size, 0};
    NativeClipboardReset();
    ResentReset();

    // One or two rule lines, each: a form, up to 40 pieces (a / among them
    // ends the pattern or the replacement), flags from the next byte.
    std::u16string file;
    size_t lines = 1 + FuzzByte(&in) % 2;
    for (size_t l = 0; l < lines; l++) {
        size_t form = FuzzByte(&in) % 3;
        size_t line_from = file.size();
        file += kForms[form];
        size_t pieces = FuzzByte(&in) % 41;
        for (size_t i = 0; i < pieces; i++) {
            if (form == 1 && i == pieces / 2)
                file += u"/"; // between the pattern and the replacement
            std::u16string piece = Piece(&in);
            for (char16_t &u : piece)
                if (u == u'\n' || u == u'\r' || u == 0)
                    u = u'x';
            file += piece;
        }
        file += u"/";
        uint8_t flags = FuzzByte(&in);
        const char16_t *letters = u"imsguy";
        for (int32_t bit = 0; bit < 6; bit++)
            if ((flags >> bit & 1u) != 0)
                file += letters[bit];
        file += u"\r\n";
        CheckTranslation(file.substr(line_from));
    }
    std::string bytes;
    for (char16_t u : file) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    LoadFromMemory(bytes);
    StripListReport report;
    StripListReportGet(&report);
    FUZZ_CHECK(report.rules + report.errors == int32_t(lines),
               "%d rules and %d errors from %zu rule lines", int(report.rules), int(report.errors),
               lines);
    FUZZ_CHECK(report.strings == 0 && report.switches == 0, "a rule line gave an entry");

    std::u16string text = u"\r\n";
    while (FuzzMore(&in) && text.size() < size_t(kAccumulatorCapacity) - 1)
        text += FuzzUnit(&in);
    std::u16string up_to_nul = text.substr(0, text.find(char16_t(0)));

    char16_t *block = new char16_t[kAccumulatorCapacity];
    std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
    block[text.size()] = 0;
    auto start = std::chrono::steady_clock::now();
    Cleanup(block);
    auto spent = std::chrono::steady_clock::now() - start;
    delete[] block;
    FUZZ_CHECK(spent < std::chrono::seconds(5), "the cleanup took %lld ms",
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(spent).count()));
    FUZZ_CHECK(NativeClipboardCount() <= 1, "%zu clipboard texts from one cleanup",
               NativeClipboardCount());
    if (NativeClipboardCount() == 1)
        FUZZ_CHECK(NativeClipboardAt(0).size() < size_t(kWorkingCopyCapacity), "%zu units written",
                   NativeClipboardAt(0).size());
    if (report.rules == 0) {
        std::u16string expected;
        bool copied = RefCleanup(up_to_nul, std::vector<std::u16string>(), &expected);
        FUZZ_CHECK(copied == (NativeClipboardCount() == 1) &&
                       (!copied || NativeClipboardAt(0) == expected),
                   "without rules the clipboard got %s, expected %s",
                   FuzzShow(NativeClipboardAt(0)).c_str(), FuzzShow(expected).c_str());
    }

    StripListClear();
    ResentReset();
    return 0;
}
