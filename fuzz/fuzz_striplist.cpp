// The strip-list file: any bytes as the file, perhaps behind a byte order
// mark, handed out in reads of any size, perhaps cut short by a read error
// or by memory running out; then any units as a text through the strip
// pass. Every entry must hold 1 to 799 units with a matching unit count,
// the list must equal the model's reading of the bytes (its own encoding
// rules and decoders), the stripped text the model's strip, and the loader
// must keep to the reader's contract: reads within the block, none after
// the end, at most one rewind.
//
// Input: byte 0 picks the read size, byte 1 a read error, byte 2 a failed
// allocation, byte 3 the file's form (its low two bits a mark in front:
// none, FF FE, FE FF or EF BB BF; bit 2 makes every zero byte of the rest a
// blank, so that files without one, read as UTF-8, come often), bytes 4-5
// the length of the rest; then the rest of the file, then the text as
// little-endian units.
#include <cstdint>
#include <cstring>
#include <string>

#include "config/config.h"
#include "fuzz/fuzz_support.h"
#include "platform/native.h"
#include "tests/support/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzBytes in = {data, size, 0};
    uint8_t read_pick = FuzzByte(&in);
    uint8_t error_pick = FuzzByte(&in);
    uint8_t alloc_pick = FuzzByte(&in);
    uint8_t form_pick = FuzzByte(&in);
    size_t rest_length = FuzzWord(&in);
    if (rest_length > size - in.position)
        rest_length = size - in.position;

    static const char *const kMarks[] = {"", "\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF"};
    std::string bytes = kMarks[form_pick & 3];
    for (size_t i = 0; i < rest_length; i++) {
        char b = char(data[in.position + i]);
        bytes += (form_pick & 4) && b == 0 ? ' ' : b;
    }
    in.position += rest_length;
    size_t file_length = bytes.size();

    MemoryFile file = MemoryFileOf(bytes);
    // A read error after some bytes: the rest of the file is never seen.
    if (error_pick & 0x80)
        file.size = file_length * (error_pick & 0x7F) / 128;
    file.error = (error_pick & 1) ? -1 : 0;
    static const size_t kReadSizes[] = {1, 2, 3, 7, 64, 799, 1598, 1600, 4096, 100000};
    file.read_size = kReadSizes[read_pick % (sizeof kReadSizes / sizeof kReadSizes[0])];

    std::vector<std::u16string> expected = RefParseFile(bytes.substr(0, file.size));
    // Entry i takes allocations 2i (the entry) and 2i + 1 (its string); when
    // one fails, reading stops with the entries before it. Rule lines take
    // allocations of their own (their compiling, even one that fails, which
    // makes the line an error and reading go on), so with rule lines in the
    // file the entries are only some start of the model's.
    const std::vector<std::u16string> whole = expected;
    bool failing = (alloc_pick & 0x80) != 0;
    if (failing) {
        size_t fail_at = alloc_pick & 0x7F;
        NativeFailAllocationAfter(int32_t(fail_at));
        if (expected.size() > fail_at / 2)
            expected.resize(fail_at / 2);
    }

    StripListLoadFrom(ReadMemory, RewindMemory, &file);
    NativeFailAllocationAfter(-1);
    FUZZ_CHECK(file.bad_reads == 0, "a read of fewer than 1 or more than 4096 bytes");
    FUZZ_CHECK(file.reads_after_end == 0, "a read after the end was reported");
    FUZZ_CHECK(file.rewinds <= 1, "rewound %d times", int(file.rewinds));
    FUZZ_CHECK(StripListLoaded(), "the loaded flag is clear after a load");

    std::vector<std::u16string> entries;
    for (const StripEntry *e = StripListHeadForTest(); e != nullptr; e = e->next) {
        size_t length = std::char_traits<char16_t>::length(e->string);
        FUZZ_CHECK(e->unit_count >= 1 && e->unit_count <= 799, "entry %zu has %u units",
                   entries.size(), unsigned(e->unit_count));
        FUZZ_CHECK(length == e->unit_count, "entry %zu: unit count %u, string of %zu units",
                   entries.size(), unsigned(e->unit_count), length);
        entries.emplace_back(e->string, e->unit_count);
    }
    StripListReport report;
    StripListReportGet(&report);
    if (failing && report.rules + report.errors > 0 && entries.size() <= whole.size())
        expected.assign(whole.begin(), whole.begin() + std::ptrdiff_t(entries.size()));
    FUZZ_CHECK(entries.size() == expected.size(), "%zu entries, model %zu", entries.size(),
               expected.size());
    for (size_t i = 0; i < entries.size(); i++)
        FUZZ_CHECK(entries[i] == expected[i], "entry %zu is %s, model %s", i,
                   FuzzShow(entries[i]).c_str(), FuzzShow(expected[i]).c_str());

    std::u16string text;
    while (in.position + 1 < size && text.size() < 1599) {
        char16_t u = FuzzWord(&in);
        if (u == 0)
            break;
        text += u;
    }
    char16_t *block = new char16_t[text.size() + 1];
    std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
    block[text.size()] = 0;
    StripListHold();
    StripPassHeld(block);
    StripListRelease();
    std::u16string got(block);
    std::u16string model = RefStrip(text, entries);
    FUZZ_CHECK(got == model, "strip pass gave %s, model %s", FuzzShow(got).c_str(),
               FuzzShow(model).c_str());
    delete[] block;

    StripListClear();
    FUZZ_CHECK(StripListHeadForTest() == nullptr && !StripListLoaded(), "clear left entries");
    return 0;
}
