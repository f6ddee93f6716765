// The cleanup on any text of up to 1,599 units, with a small strip list of
// any entries, any of the switch lines and rule lines that change no text
// (turned off, errors, rules that cannot match). With no repair on (no switch,
// or only no-ideograph-breaks, which keeps U+808C and U+808D), what reaches
// the clipboard must equal the model (strip, convert, drop the front) and
// the path without the switches' code (the strip pass and the conversion
// alone), and the text must be left stripped in place. With switches on,
// the text left in place is never longer, what reaches the clipboard is that
// text converted, repeated-texts writes the same text only once while
// the clipboard is unchanged, and with a repair on (and no entries) a
// second cleanup of the output changes nothing. Nothing may be read or written past the text's
// block or the working copy (AddressSanitizer).
#include <cstdint>
#include <cstring>

#include "config/config.h"
#include "fuzz/fuzz_support.h"
#include "pipeline/cleanup.h"
#include "platform/native.h"
#include "repeats/resent.h"
#include "tests/support/memory_file.h"

namespace {

// The switch lines a file may have, and lines that only look like them.
const char16_t *const kSwitchLines[3] = {
    u";nubrik: repeated-characters\r\n",
    u";NUBRIK:  Repeated-Phrases \t\r\n",
    u";nubrik:repeated-texts\r\n",
};
// The last two hold rule lines that change no text: turned off, not
// rules, errors, and rules that cannot match.
const char16_t *const kLookalikeLines[5] = {
    u";nubrik: repeated-everything\r\n",
    u"; nubrik: repeated-characters\r\n",
    u";;nubrik: repeated-texts\r\n",
    u";;nubrik: remove /./\r\n; nubrik: replace /a/b/\r\n;nubrik: drop /(?!)/\r\n",
    (u";nubrik: remove /[]/\r\n;nubrik: remove /(/\r\n;nubrik: removal\r\n"
     u";nubrik: replace /a(?<=b)/x/m\r\n"),
};

// The text copied into a block of exactly its units and the NUL.
char16_t *NewBlock(const std::u16string &text)
{
    char16_t *block = new char16_t[text.size() + 1];
    std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
    block[text.size()] = 0;
    return block;
}

// The cleanup as it was before the switches: strip pass and conversion.
bool PathWithoutSwitches(const std::u16string &text, std::u16string *output, bool ideograph_breaks)
{
    char16_t *block = NewBlock(text);
    StripListHold();
    StripPassHeld(block);
    StripListRelease();
    std::u16string stripped(block);
    delete[] block;
    static char16_t copy[kWorkingCopyCapacity];
    int32_t length = 0;
    int32_t start = ConvertBreaks(stripped.data(), int32_t(stripped.size()), copy,
                                  kWorkingCopyCapacity, &length, ideograph_breaks);
    if (start < 0)
        return false;
    *output = std::u16string(copy + start, size_t(length - start));
    return true;
}

// Runs the cleanup on a copy of text in its own block; returns the text it
// left in place and sets *written to what reached the clipboard, if any.
std::u16string CleanupOnce(const std::u16string &text, bool *wrote, std::u16string *written)
{
    size_t before = NativeClipboardCount();
    char16_t *block = NewBlock(text);
    Cleanup(block);
    std::u16string left(block);
    delete[] block;
    *wrote = NativeClipboardCount() > before;
    FUZZ_CHECK(NativeClipboardCount() <= before + 1, "%zu clipboard texts from one cleanup",
               NativeClipboardCount() - before);
    if (*wrote)
        *written = NativeClipboardAt(before);
    return left;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzBytes in = {data, size, 0};
    NativeClipboardReset();

    // Up to five entries of one to six units, written one per line. A unit
    // that the file would not hand back as it stands (NUL, LF anywhere; ";"
    // or U+FEFF in front; U+FFFE first in the file, whose bytes are the
    // UTF-16 BE mark) is replaced, so the list is exactly these entries.
    // The first byte also picks the switch lines (as bits) and one line that
    // only looks like a switch, all in front of the entries; seeds whose
    // first byte is below 6 have none. no-ideograph-breaks, which changes
    // the conversion and repairs nothing, comes from a bit of its own.
    std::vector<std::u16string> entries;
    std::u16string file;
    uint8_t first = FuzzByte(&in);
    size_t entry_count = first % 6;
    uint32_t switch_lines = uint32_t(first / 6) & 7u;
    uint32_t lookalike = uint32_t(first / 6) >> 3; // 0 to 5
    uint32_t switches = 0;
    for (uint32_t bit = 0; bit < 3; bit++) {
        if ((switch_lines & (1u << bit)) != 0) {
            file += kSwitchLines[bit];
            switches |= 1u << bit;
        }
    }
    if (((first / 6) >> 5) != 0) {
        file += u";nubrik: no-ideograph-breaks\r\n";
        switches |= kSwitchNoIdeographBreaks;
    }
    bool ideograph_breaks = (switches & kSwitchNoIdeographBreaks) == 0;
    if (lookalike != 0)
        file += kLookalikeLines[lookalike - 1];
    for (size_t e = 0; e < entry_count; e++) {
        std::u16string entry;
        size_t length = 1 + FuzzByte(&in) % 6;
        for (size_t i = 0; i < length; i++) {
            char16_t u = FuzzUnit(&in);
            if (u == 0 || u == u'\n' || (i == 0 && (u == u';' || u == 0xFEFF)) ||
                (file.empty() && i == 0 && u == 0xFFFE))
                u = u'b';
            entry += u;
        }
        entries.push_back(entry);
        file += entry + u"\r\n";
    }
    std::string bytes;
    for (char16_t u : file) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    LoadFromMemory(bytes);
    std::vector<std::u16string> loaded;
    for (const StripEntry *e = StripListHeadForTest(); e != nullptr; e = e->next)
        loaded.emplace_back(e->string, e->unit_count);
    FUZZ_CHECK(loaded == entries, "the list holds %zu entries, %zu were written", loaded.size(),
               entries.size());
    FUZZ_CHECK(StripListSwitches() == switches, "switches %u loaded, %u written",
               unsigned(StripListSwitches()), unsigned(switches));

    std::u16string text;
    while (FuzzMore(&in) && text.size() < 1599)
        text += FuzzUnit(&in);
    std::u16string up_to_nul = text.substr(0, text.find(char16_t(0)));

    ResentReset();
    bool wrote = false;
    std::u16string got;
    std::u16string left = CleanupOnce(text, &wrote, &got);

    if ((switches & ~uint32_t(kSwitchNoIdeographBreaks)) == 0) {
        std::u16string expected;
        bool copied = RefCleanup(up_to_nul, entries, &expected, ideograph_breaks);
        FUZZ_CHECK(wrote == copied, "clipboard written: %d, model: %d, text %s", int(wrote),
                   int(copied), FuzzShow(up_to_nul).c_str());
        FUZZ_CHECK(!copied || got == expected, "clipboard %s, model %s, text %s",
                   FuzzShow(got).c_str(), FuzzShow(expected).c_str(), FuzzShow(up_to_nul).c_str());
        std::u16string before_switches;
        bool old_copied = PathWithoutSwitches(up_to_nul, &before_switches, ideograph_breaks);
        FUZZ_CHECK(wrote == old_copied && (!wrote || got == before_switches),
                   "clipboard %s, the path without switches %s, text %s", FuzzShow(got).c_str(),
                   FuzzShow(before_switches).c_str(), FuzzShow(up_to_nul).c_str());
        std::u16string stripped = RefStrip(up_to_nul, entries);
        FUZZ_CHECK(left == stripped, "text left as %s, model %s", FuzzShow(left).c_str(),
                   FuzzShow(stripped).c_str());
    } else {
        FUZZ_CHECK(left.size() <= up_to_nul.size(), "the repairs made %s of %s",
                   FuzzShow(left).c_str(), FuzzShow(up_to_nul).c_str());
        // The first text after a reset goes whole: the text left, converted.
        std::u16string expected;
        bool copied = RefCleanup(left, std::vector<std::u16string>(), &expected, ideograph_breaks);
        FUZZ_CHECK(wrote == copied && (!wrote || got == expected),
                   "clipboard %s, the text left converted %s, text %s", FuzzShow(got).c_str(),
                   FuzzShow(expected).c_str(), FuzzShow(up_to_nul).c_str());
        if ((switches & kSwitchRepeatedTexts) != 0 && wrote) {
            bool again = false;
            std::u16string second;
            CleanupOnce(text, &again, &second);
            FUZZ_CHECK(!again, "the same text was written again as %s", FuzzShow(second).c_str());
            NativeClipboardOtherProgramWrites();
            CleanupOnce(text, &again, &second);
            FUZZ_CHECK(again && second == got, "after another program wrote: %s, first %s",
                       FuzzShow(second).c_str(), FuzzShow(got).c_str());
        }
        // One pass does it all: with a repair on and no entries to strip,
        // the cleanup of what reached the clipboard changes nothing (when
        // it is a text the cleanup takes whole: the conversion can make it
        // longer than 1,599 units).
        bool repairs = (switches & (kSwitchRepeatedCharacters | kSwitchRepeatedPhrases)) != 0;
        if (repairs && entries.empty() && wrote && got.size() <= 1599) {
            ResentReset();
            bool again = false;
            std::u16string second;
            CleanupOnce(got, &again, &second);
            FUZZ_CHECK(again && second == got, "a second cleanup made %s of %s, text %s",
                       FuzzShow(second).c_str(), FuzzShow(got).c_str(),
                       FuzzShow(up_to_nul).c_str());
        }
    }

    StripListClear();
    ResentReset();
    return 0;
}
