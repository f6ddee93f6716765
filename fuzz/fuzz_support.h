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

// ideographs false: U+808C and U+808D are no break characters
// (no-ideograph-breaks).
inline bool RefIsBreak(char16_t u, bool ideographs = true)
{
    return u == 0x0003 || u == 0x300C || u == 0x300D ||
           (ideographs && (u == 0x808C || u == 0x808D));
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
                       std::u16string *output, bool ideograph_breaks = true)
{
    std::u16string stripped = RefStrip(text, entries);
    std::u16string converted;
    for (char16_t u : stripped) {
        if (RefIsBreak(u, ideograph_breaks))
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

// UTF-8 as the Unicode Standard's table of well-formed byte sequences has
// it, each bad sequence a U+FFFD of its maximal subpart: the longest start
// of a well-formed sequence there, or its first byte alone. valid tells
// whether there was none.
inline std::u16string RefUtf8(const std::string &bytes, bool *valid)
{
    struct Form {
        uint8_t first_low, first_high; // the lead byte
        int length;
        uint8_t second_low, second_high; // the second byte; the others 80 to BF
    };
    static const Form kForms[] = {
        {0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
        {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
        {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    std::u16string out;
    *valid = true;
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t lead = uint8_t(bytes[i]);
        const Form *form = nullptr;
        for (const Form &f : kForms)
            if (lead >= f.first_low && lead <= f.first_high)
                form = &f;
        size_t good = 1; // bytes that fit the form
        if (form != nullptr) {
            while (good < size_t(form->length) && i + good < bytes.size()) {
                uint8_t b = uint8_t(bytes[i + good]);
                uint8_t low = good == 1 ? form->second_low : 0x80;
                uint8_t high = good == 1 ? form->second_high : 0xBF;
                if (b < low || b > high)
                    break;
                good++;
            }
        }
        if (form == nullptr || good < size_t(form->length)) {
            out += char16_t(0xFFFD);
            *valid = false;
            i += good;
            continue;
        }
        static const uint32_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        uint32_t code = lead & kLeadMask[form->length];
        for (size_t k = 1; k < good; k++)
            code = (code << 6) | (uint8_t(bytes[i + k]) & 0x3Fu);
        if (code < 0x10000) {
            out += char16_t(code);
        } else {
            out += char16_t(0xD7C0 + (code >> 10)); // 0xD800 - (0x10000 >> 10)
            out += char16_t(0xDC00 | (code & 0x3FF));
        }
        i += good;
    }
    return out;
}

// The units of a strip-list file: UTF-16 BE after FE FF; UTF-16 LE after
// FF FE or with a zero byte anywhere; UTF-8 after EF BB BF or when the
// bytes are valid UTF-8; else UTF-16 LE. In UTF-16 an odd last byte is
// ignored. Nothing is dropped: a mark is a U+FEFF unit.
inline std::u16string RefDecodeFile(const std::string &bytes)
{
    bool big_endian = bytes.compare(0, 2, "\xFE\xFF") == 0;
    bool utf16 = big_endian || bytes.compare(0, 2, "\xFF\xFE") == 0 ||
                 bytes.find('\0') != std::string::npos;
    if (!utf16) {
        bool valid;
        std::u16string units = RefUtf8(bytes, &valid);
        if (valid || bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
            return units;
    }
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint8_t first = uint8_t(bytes[i]), second = uint8_t(bytes[i + 1]);
        units += big_endian ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
    }
    return units;
}

// The entries a strip-list file gives: its units (RefDecodeFile); lines
// end after an LF; a line longer than 799 units is cut into pieces of 799,
// or of 798 where the 799th unit and the next are a surrogate pair; a
// piece starting with ";" or U+FEFF gives nothing; otherwise it is cut at
// its first NUL, loses an LF at its end and then a CR before that LF, and
// gives an entry unless that leaves it empty. A rule line (";nubrik:" in
// any case, blanks, remove, replace or drop, blanks, a slash) longer than
// 798 units before its line end gives no piece after its first: the rest
// of its line is dropped.
inline bool RefIsRuleLine(const std::u16string &piece)
{
    auto blank = [](char16_t u) { return u == u' ' || u == u'\t' || u == 0x3000; };
    auto lower = [](char16_t u) { return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u; };
    std::u16string head;
    for (size_t k = 0; k < piece.size() && k < 8; k++)
        head += lower(piece[k]);
    if (head != u";nubrik:")
        return false;
    size_t at = 8;
    while (at < piece.size() && blank(piece[at]))
        at++;
    std::u16string word;
    while (at < piece.size() && !blank(piece[at]) && piece[at] != u'/')
        word += lower(piece[at++]);
    if (word != u"remove" && word != u"replace" && word != u"drop")
        return false;
    while (at < piece.size() && blank(piece[at]))
        at++;
    return at < piece.size() && piece[at] == u'/';
}

inline std::vector<std::u16string> RefParseFile(const std::string &bytes)
{
    std::u16string units = RefDecodeFile(bytes);
    auto high = [](char16_t u) { return u >= 0xD800 && u < 0xDC00; };
    auto low = [](char16_t u) { return u >= 0xDC00 && u < 0xE000; };

    std::vector<std::u16string> entries;
    size_t i = 0;
    bool line_start = true;
    while (i < units.size()) {
        std::u16string piece;
        while (i < units.size() && piece.size() < 799) {
            if (piece.size() == 798 && i + 1 < units.size() && high(units[i]) && low(units[i + 1]))
                break;
            piece += units[i++];
            if (piece.back() == u'\n')
                break;
        }
        bool starts = line_start;
        line_start = piece.back() == u'\n';
        if (starts && !line_start && i < units.size() && RefIsRuleLine(piece)) {
            if (piece.size() == 799 && piece.back() == u'\r' && units[i] == u'\n') {
                i++; // 798 units and CR LF: the line ends here
            } else {
                while (i < units.size() && units[i] != u'\n')
                    i++;
                if (i < units.size())
                    i++;
            }
            line_start = true;
            continue;
        }
        if (piece[0] == u';' || piece[0] == 0xFEFF)
            continue;
        size_t nul = piece.find(char16_t(0));
        if (nul != std::u16string::npos)
            piece.resize(nul);
        if (!piece.empty() && piece.back() == u'\n') {
            piece.pop_back();
            if (!piece.empty() && piece.back() == u'\r')
                piece.pop_back();
        }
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
