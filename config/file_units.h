// The strip-list file's bytes as UTF-16 units, whatever encoding an editor
// saved it in: UTF-16 LE, UTF-16 BE or UTF-8, told apart before the first
// unit is handed out.
#ifndef NUBRIK_FILE_UNITS_H
#define NUBRIK_FILE_UNITS_H

#include <cstdint>

#include "config/config.h"
#include "text/utf8.h"

enum FileEncoding { kFileUtf16Le, kFileUtf16Be, kFileUtf8 };

enum { kFileBlockBytes = 4096 };

struct FileUnits {
    StripListReader read;
    StripListRewinder rewind;
    void *context;
    unsigned char bytes[kFileBlockBytes];
    int32_t position; // next byte of bytes to decode
    int32_t length;   // bytes of bytes that hold the file
    bool ended;       // the reader has reported the end: it is not asked again
    FileEncoding encoding;
    Utf8DecodeState utf8;   // text/utf8.h
    char16_t low_surrogate; // the second unit of a decoded pair, 0 when none
};

// Decides the encoding and makes f ready to hand out the file's first unit.
// Reads as far as the decision needs: the first block, or, when that leaves
// it open, on until it falls (at most to the end), and then the file again
// from its start. False when that second reading cannot begin.
bool FileUnitsStart(FileUnits *f, StripListReader read, StripListRewinder rewind, void *context);

// The next unit of the file; false at its end or at a read error.
bool FileUnitsNextSlow(FileUnits *f, char16_t *unit);
inline bool FileUnitsNext(FileUnits *f, char16_t *unit)
{
    // The common case, a UTF-16 LE unit wholly in the block, without a call.
    if (f->encoding == kFileUtf16Le && f->length - f->position >= 2) {
        *unit = char16_t(f->bytes[f->position] | f->bytes[f->position + 1] << 8);
        f->position += 2;
        return true;
    }
    return FileUnitsNextSlow(f, unit);
}

#endif
