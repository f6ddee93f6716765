// Shared by the fuzz targets: a reader over the fuzzer's bytes, and plain,
// separately written models of the text rules to compare the core against.
// The models favour the obvious over the fast: std::u16string::find and
// erase, one unit at a time.
#ifndef NUBRIK_FUZZ_SUPPORT_H
#define NUBRIK_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The fuzzer's bytes, consumed from the front; 0 once they run out.
struct FuzzBytes {
    const uint8_t *data;
    size_t size;
    size_t position;
};

inline bool FuzzMore(const FuzzBytes *in) { return in->position < in->size; }

inline uint8_t FuzzByte(FuzzBytes *in)
{
    return in->position < in->size ? in->data[in->position++] : 0;
}

inline uint16_t FuzzWord(FuzzBytes *in)
{
    uint16_t low = FuzzByte(in);
    return uint16_t(low | (FuzzByte(in) << 8));
}

// One text unit. Most bytes pick from a small alphabet, so that matches,
// line breaks and break characters come often; bytes from 0xE0 up are
// followed by any 16-bit unit, raw.
inline char16_t FuzzUnit(FuzzBytes *in)
{
    static const char16_t kAlphabet[16] = {
        u'a',   u'b',   u'c',   u'a',   u'b', u'\r',  u'\n', 0x0003,
        0x300C, 0x300D, 0x808C, 0x808D, u' ', 0x3000, u';',  0x0000,
    };
    uint8_t b = FuzzByte(in);
    if (b < 0xE0)
        return kAlphabet[b % 16];
    return char16_t(FuzzWord(in));
}

// Stops the run with a message; libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition, ...)                                                              \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d): ", #condition, __FILE__, __LINE__); \
            std::fprintf(stderr, __VA_ARGS__);                                                  \
            std::fprintf(stderr, "\n");                                                         \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

// ---- Models of the rules ------------------------------------------------

inline bool RefIsBreak(char16_t u)
{
    return u == 0x0003 || u == 0x300C || u == 0x300D || u == 0x808C || u == 0x808D;
}

// Each entry in turn: remove its leftmost occurrence and search again from
// the front until there is none.
inline std::u16string RefStrip(std::u16string text, const std::vector<std::u16string> &entries)
{
    for (const std::u16string &entry : entries) {
        for (;;) {
            size_t at = text.find(entry);
            if (at == std::u16string::npos)
                break;
            text.erase(at, entry.size());
        }
    }
    return text;
}

// Strip, turn break characters into CR LF, drop the CR and LF units in
// front. False when nothing else is left: the clipboard is not touched.
inline bool RefCleanup(const std::u16string &text, const std::vector<std::u16string> &entries,
                       std::u16string *output)
{
    std::u16string stripped = RefStrip(text, entries);
    std::u16string converted;
    for (char16_t u : stripped) {
        if (RefIsBreak(u))
            converted += u"\r\n";
        else
            converted += u;
    }
    size_t start = converted.find_first_not_of(u"\r\n");
    if (start == std::u16string::npos)
        return false;
    *output = converted.substr(start);
    return true;
}

// The entries a strip-list file gives: little-endian pairs (an odd last
// byte ignored); lines end after an LF; a line longer than 799 units is cut
// into pieces of 799; a piece starting with ";" or U+FEFF, or with CR LF,
// gives nothing; otherwise it is cut at its first NUL, loses a CR LF at its
// end, and gives an entry unless that leaves it empty.
inline std::vector<std::u16string> RefParseFile(const std::string &bytes)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));

    std::vector<std::u16string> entries;
    size_t i = 0;
    while (i < units.size()) {
        std::u16string piece;
        while (i < units.size() && piece.size() < 799) {
            piece += units[i++];
            if (piece.back() == u'\n')
                break;
        }
        if (piece[0] == u';' || piece[0] == 0xFEFF)
            continue;
        if (piece.compare(0, 2, u"\r\n") == 0)
            continue;
        size_t nul = piece.find(char16_t(0));
        if (nul != std::u16string::npos)
            piece.resize(nul);
        if (piece.size() >= 2 && piece.compare(piece.size() - 2, 2, u"\r\n") == 0)
            piece.resize(piece.size() - 2);
        if (!piece.empty())
            entries.push_back(piece);
    }
    return entries;
}

// Readable form of a text for failure messages.
inline std::string FuzzShow(const std::u16string &text)
{
    std::string out;
    for (char16_t u : text) {
        char hex[8];
        if (u >= 0x20 && u < 0x7F)
            out += char(u);
        else {
            std::snprintf(hex, sizeof hex, "\\u%04X", unsigned(u));
            out += hex;
        }
    }
    return out + " (" + std::to_string(text.size()) + " units)";
}

#endif
