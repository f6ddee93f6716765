// The strip-list file's encoding, and its bytes decoded to UTF-16 units.
//
// The encoding, from the file's bytes:
//   1. FF FE first: UTF-16 LE. FE FF first: UTF-16 BE.
//   2. Otherwise, a zero byte anywhere: UTF-16 LE. Every UTF-16 LE file
//      with a line end holds one (the LF is 0A 00), so none of them is
//      ever read as UTF-8, whatever precedes its first line end.
//   3. Otherwise EF BB BF first: UTF-8, with U+FFFD for each bad sequence
//      (text/utf8.h).
//   4. Otherwise valid UTF-8 throughout: UTF-8.
//   5. Otherwise UTF-16 LE, as every file was read before.
// A byte order mark is not dropped: it decodes to U+FEFF in each encoding,
// so the first line of a file that has one is never an entry.
//
// A zero byte can stand anywhere in a file, so the first block cannot
// always decide. When it cannot (it is full, holds no zero byte, and is
// valid UTF-8 so far or begins with the UTF-8 mark), the rest of the file
// is read through the same block until the decision falls or the file
// ends, and the file is then read again from its start. Files that need it
// are UTF-8 files longer than one block; everything else is decided by
// its first block and read once.
#include "config/file_units.h"

// What the bytes seen so far tell about the encoding.
struct Detection {
    unsigned char first[3]; // the file's first bytes
    int32_t first_count;
    bool zero;    // a zero byte was seen
    bool invalid; // the bytes are not the start of valid UTF-8
    Utf8DecodeState utf8;
};

static void DetectFeed(Detection *d, const unsigned char *bytes, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        unsigned char byte = bytes[i];
        if (d->first_count < 3)
            d->first[d->first_count++] = byte;
        if (byte == 0)
            d->zero = true;
        uint32_t code;
        Utf8DecodeStep step = d->invalid ? kUtf8DecodeBad : Utf8DecodeFeed(&d->utf8, byte, &code);
        if (step == kUtf8DecodeBad || step == kUtf8DecodeBadBefore)
            d->invalid = true;
    }
}

static bool StartsWith(const Detection *d, unsigned char a, unsigned char b)
{
    return d->first_count >= 2 && d->first[0] == a && d->first[1] == b;
}

// The encoding the rules of the file's head comment give, true once it is
// settled; end tells that no byte follows those seen. Called only once the
// first three bytes are seen or the file has ended.
static bool Decided(const Detection *d, bool end, FileEncoding *encoding)
{
    bool utf8_mark = StartsWith(d, 0xEF, 0xBB) && d->first_count == 3 && d->first[2] == 0xBF;
    bool invalid = d->invalid || (end && d->utf8.needed != 0);
    if (StartsWith(d, 0xFE, 0xFF)) {
        *encoding = kFileUtf16Be;
        return true;
    }
    if (StartsWith(d, 0xFF, 0xFE) || d->zero || (!utf8_mark && invalid)) {
        *encoding = kFileUtf16Le;
        return true;
    }
    *encoding = kFileUtf8;
    return end;
}

// One read into bytes[at, kFileBlockBytes); 0 at the end or on an error,
// or when the reader claims more than it was given room for.
static int32_t ReadBlock(FileUnits *f, int32_t at)
{
    int32_t room = kFileBlockBytes - at;
    int32_t got = f->read(f->context, f->bytes + at, room);
    return got > 0 && got <= room ? got : 0;
}

bool FileUnitsStart(FileUnits *f, StripListReader read, StripListRewinder rewind, void *context)
{
    f->read = read;
    f->rewind = rewind;
    f->context = context;
    f->position = 0;
    f->length = 0;
    f->ended = false;
    f->utf8 = Utf8DecodeState{};
    f->low_surrogate = 0;

    // The first block, filled however small the reads.
    while (f->length < kFileBlockBytes) {
        int32_t got = ReadBlock(f, f->length);
        if (got == 0) {
            f->ended = true;
            break;
        }
        f->length += got;
    }
    Detection detection = {};
    DetectFeed(&detection, f->bytes, f->length);
    if (Decided(&detection, f->ended, &f->encoding))
        return true;

    // Left open: read on, then start again from the file's first byte.
    for (;;) {
        int32_t got = ReadBlock(f, 0);
        DetectFeed(&detection, f->bytes, got);
        if (Decided(&detection, got == 0, &f->encoding))
            break;
    }
    f->length = 0;
    return f->rewind != nullptr && f->rewind(context);
}

static bool PeekByte(FileUnits *f, unsigned char *byte)
{
    if (f->position == f->length) {
        if (f->ended)
            return false;
        int32_t got = ReadBlock(f, 0);
        if (got == 0) {
            f->ended = true;
            return false;
        }
        f->position = 0;
        f->length = got;
    }
    *byte = f->bytes[f->position];
    return true;
}

static bool NextByte(FileUnits *f, unsigned char *byte)
{
    if (!PeekByte(f, byte))
        return false;
    f->position++;
    return true;
}

// A UTF-8 code point as one unit or a surrogate pair, whose second unit
// waits in low_surrogate.
static bool NextUtf8Unit(FileUnits *f, char16_t *unit)
{
    if (f->low_surrogate != 0) {
        *unit = f->low_surrogate;
        f->low_surrogate = 0;
        return true;
    }
    uint32_t code = 0xFFFD;
    for (;;) {
        unsigned char byte;
        if (!PeekByte(f, &byte)) {
            if (f->utf8.needed == 0)
                return false;
            f->utf8.needed = 0; // a sequence cut short by the end: one U+FFFD
            break;
        }
        Utf8DecodeStep step = Utf8DecodeFeed(&f->utf8, byte, &code);
        if (step != kUtf8DecodeBadBefore)
            f->position++;
        if (step == kUtf8DecodeMore)
            continue;
        if (step != kUtf8DecodeDone)
            code = 0xFFFD;
        break;
    }
    if (code >= 0x10000) {
        code -= 0x10000;
        *unit = char16_t(0xD800 + (code >> 10));
        f->low_surrogate = char16_t(0xDC00 + (code & 0x3FF));
    } else {
        *unit = char16_t(code);
    }
    return true;
}

bool FileUnitsNextSlow(FileUnits *f, char16_t *unit)
{
    if (f->encoding == kFileUtf8)
        return NextUtf8Unit(f, unit);
    // UTF-16: byte pairs; an odd last byte is never handed out.
    unsigned char first, second;
    if (!NextByte(f, &first) || !NextByte(f, &second))
        return false;
    *unit = f->encoding == kFileUtf16Le ? char16_t(first | second << 8)
                                        : char16_t(first << 8 | second);
    return true;
}
