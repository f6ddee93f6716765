// The cleanup on any text of up to 1,599 units, with a small strip list of
// any entries: what reaches the clipboard must equal the model (strip,
// convert, drop the front), the text must be left stripped in place, and
// nothing may be read or written past the text's block or the working copy
// (AddressSanitizer).
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "pipeline/cleanup.h"
#include "platform/native.h"
#include "striplist/striplist.h"

namespace {

struct MemoryFile {
    std::string bytes;
    size_t position;
};

int32_t ReadMemory(void *context, unsigned char *out, int32_t capacity)
{
    MemoryFile *file = static_cast<MemoryFile *>(context);
    size_t n = file->bytes.size() - file->position;
    if (n > size_t(capacity))
        n = size_t(capacity);
    std::memcpy(out, file->bytes.data() + file->position, n);
    file->position += n;
    return int32_t(n);
}

bool RewindMemory(void *context)
{
    static_cast<MemoryFile *>(context)->position = 0;
    return true;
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
    std::vector<std::u16string> entries;
    std::u16string file;
    size_t entry_count = FuzzByte(&in) % 6;
    for (size_t e = 0; e < entry_count; e++) {
        std::u16string entry;
        size_t length = 1 + FuzzByte(&in) % 6;
        for (size_t i = 0; i < length; i++) {
            char16_t u = FuzzUnit(&in);
            if (u == 0 || u == u'\n' || (i == 0 && (u == u';' || u == 0xFEFF)) ||
                (e == 0 && i == 0 && u == 0xFFFE))
                u = u'b';
            entry += u;
        }
        entries.push_back(entry);
        file += entry + u"\r\n";
    }
    MemoryFile memory = {std::string(), 0};
    for (char16_t u : file) {
        memory.bytes += char(u & 0xFF);
        memory.bytes += char(u >> 8);
    }
    StripListLoadFrom(ReadMemory, RewindMemory, &memory);
    std::vector<std::u16string> loaded;
    for (const StripEntry *e = StripListHeadForTest(); e != nullptr; e = e->next)
        loaded.emplace_back(e->string, e->unit_count);
    FUZZ_CHECK(loaded == entries, "the list holds %zu entries, %zu were written", loaded.size(),
               entries.size());

    std::u16string text;
    while (FuzzMore(&in) && text.size() < 1599)
        text += FuzzUnit(&in);
    // The text in a block of exactly its units and the NUL.
    char16_t *block = new char16_t[text.size() + 1];
    std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
    block[text.size()] = 0;

    Cleanup(block);

    std::u16string up_to_nul = text.substr(0, text.find(char16_t(0)));
    std::u16string expected;
    bool copied = RefCleanup(up_to_nul, entries, &expected);
    if (!copied) {
        FUZZ_CHECK(NativeClipboardCount() == 0, "the clipboard got %s for %s",
                   FuzzShow(NativeClipboardAt(0)).c_str(), FuzzShow(up_to_nul).c_str());
    } else {
        FUZZ_CHECK(NativeClipboardCount() == 1, "%zu clipboard texts for %s",
                   NativeClipboardCount(), FuzzShow(up_to_nul).c_str());
        std::u16string got = NativeClipboardAt(0);
        FUZZ_CHECK(got == expected, "clipboard %s, model %s, text %s", FuzzShow(got).c_str(),
                   FuzzShow(expected).c_str(), FuzzShow(up_to_nul).c_str());
    }
    std::u16string left(block);
    std::u16string stripped = RefStrip(up_to_nul, entries);
    FUZZ_CHECK(left == stripped, "text left as %s, model %s", FuzzShow(left).c_str(),
               FuzzShow(stripped).c_str());

    delete[] block;
    StripListClear();
    return 0;
}
