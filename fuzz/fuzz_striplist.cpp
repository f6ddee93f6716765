// The strip-list file: any bytes as the file, handed out in reads of any
// size, perhaps cut short by a read error or by memory running out; then
// any units as a text through the strip pass. Every entry must hold 1 to
// 799 units with a matching unit count, the list must equal the model's
// reading of the bytes, and the stripped text the model's strip.
//
// Input: byte 0 picks the read size, byte 1 a read error, byte 2 a failed
// allocation, bytes 3-4 the file's length; then the file, then the text as
// little-endian units.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "platform/native.h"
#include "striplist/striplist.h"

namespace {

struct MemoryFile {
    const uint8_t *bytes;
    size_t end; // readable bytes; a read error stands behind them
    size_t position;
    size_t read_size; // bytes per read at most
    int32_t error;    // what a read returns at the end: 0 or -1
};

int32_t ReadMemory(void *context, unsigned char *out, int32_t capacity)
{
    MemoryFile *file = static_cast<MemoryFile *>(context);
    size_t n = file->end - file->position;
    if (n == 0)
        return file->error;
    if (n > file->read_size)
        n = file->read_size;
    if (n > size_t(capacity))
        n = size_t(capacity);
    std::memcpy(out, file->bytes + file->position, n);
    file->position += n;
    return int32_t(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzBytes in = {data, size, 0};
    uint8_t read_pick = FuzzByte(&in);
    uint8_t error_pick = FuzzByte(&in);
    uint8_t alloc_pick = FuzzByte(&in);
    size_t file_length = FuzzWord(&in);
    if (file_length > size - in.position)
        file_length = size - in.position;

    MemoryFile file = {};
    file.bytes = data + in.position;
    file.end = file_length;
    // A read error after some bytes: the rest of the file is never seen.
    if (error_pick & 0x80)
        file.end = file_length * (error_pick & 0x7F) / 128;
    file.error = (error_pick & 1) ? -1 : 0;
    static const size_t kReadSizes[] = {1, 2, 3, 7, 64, 799, 1598, 1600, 4096, 100000};
    file.read_size = kReadSizes[read_pick % (sizeof kReadSizes / sizeof kReadSizes[0])];
    in.position += file_length;

    std::vector<std::u16string> expected = RefParseFile(
        std::string(reinterpret_cast<const char *>(file.bytes), file.end));
    // Entry i takes allocations 2i (the entry) and 2i + 1 (its string); when
    // one fails, reading stops with the entries before it.
    if (alloc_pick & 0x80) {
        size_t fail_at = alloc_pick & 0x7F;
        NativeFailAllocationAfter(int32_t(fail_at));
        if (expected.size() > fail_at / 2)
            expected.resize(fail_at / 2);
    }

    StripListLoadFrom(ReadMemory, &file);
    NativeFailAllocationAfter(-1);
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
    StripPass(block);
    std::u16string got(block);
    std::u16string model = RefStrip(text, entries);
    FUZZ_CHECK(got == model, "strip pass gave %s, model %s", FuzzShow(got).c_str(),
               FuzzShow(model).c_str());
    delete[] block;

    StripListClear();
    FUZZ_CHECK(StripListHeadForTest() == nullptr && !StripListLoaded(), "clear left entries");
    return 0;
}
