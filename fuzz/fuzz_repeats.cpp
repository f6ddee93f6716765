// The repairs of repeated text on texts of up to 1,599 units built to be
// repetitive: pieces repeated whole, every character of a piece repeated k
// times, typewriter snapshots of a piece, with separators, line breaks and
// raw units between. Each repair runs on the text at the end of a block of
// exactly its units and the NUL (AddressSanitizer catches any unit read or
// written past it); the output must be no longer than the input and end in
// a NUL at the returned length, and a second pass must change nothing: of
// each repair alone, and of both together as RepairRepeats runs them.
// Every output that changed must be a reading that rebuilds its input:
// the units it keeps are units of the input in their order (nothing moved
// or added), and every letter and digit of the input is still there
// (nothing lost). Some texts are built to reach every cap: runs of
// 2^7, copies nested seven deep, line pairs that fold one at a time.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "repeats/repeats.h"

namespace {

// Units the pieces are made of: kana, ideographs, Latin, digits, spaces,
// punctuation, speech brackets, name-tag brackets, line breaks and a
// surrogate pair (two entries, always written together).
const char16_t kUnits[] = {
    0x3042, 0x3044, 0x3046, 0x304B, 0x30B3, 0x30FC, 0x96E8, 0x964D, u'a',   u'b',
    u'H',   u'1',   u'0',   u' ',   0x3000, 0x3001, 0x3002, 0xFF01, u',',   0x2026,
    0x300C, 0x300D, 0x3010, 0x3011, u'\r',  u'\n',  0x0003, 0x808C, 0xD842, 0xDFB7,
};
const int kUnitCount = int(sizeof kUnits / sizeof kUnits[0]);

std::u16string Piece(FuzzBytes *in)
{
    std::u16string piece;
    size_t length = 1 + FuzzByte(in) % 12;
    for (size_t i = 0; i < length; i++) {
        int k = FuzzByte(in) % kUnitCount;
        if (kUnits[k] == 0xDFB7)
            k--; // a low surrogate only after its high one
        piece += kUnits[k];
        if (kUnits[k] == 0xD842)
            piece += char16_t(0xDFB7);
    }
    return piece;
}

// Every code point of piece k times in a row.
std::u16string EachTimes(const std::u16string &piece, size_t k)
{
    std::u16string out;
    for (size_t i = 0; i < piece.size(); i++) {
        size_t width = (piece[i] >= 0xD800 && piece[i] < 0xDC00 && i + 1 < piece.size()) ? 2 : 1;
        for (size_t c = 0; c < k; c++)
            out += piece.substr(i, width);
        i += width - 1;
    }
    return out;
}

std::u16string Separator(FuzzBytes *in)
{
    static const char16_t *const kSeparators[] = {u"",     u" ",      u"\u3000",
                                                  u"\r\n", u"\u3001", u"\u0003"};
    return kSeparators[FuzzByte(in) % 6];
}

std::u16string BuildText(FuzzBytes *in)
{
    std::u16string text = FuzzByte(in) % 2 ? u"\r\n" : u"";
    while (FuzzMore(in) && text.size() < 1599) {
        std::u16string piece = Piece(in);
        std::u16string part;
        switch (FuzzByte(in) % 9) {
        case 6: // one unit up to the whole length
            part = std::u16string(FuzzWord(in) % 1600, piece[0]);
            break;
        case 7: { // nested: the piece doubled, or each of its characters, seven deep
            part = piece;
            for (int level = 0; level < 7 && part.size() < 800; level++)
                part = FuzzByte(in) % 2 ? part + part : EachTimes(part, 2);
            break;
        }
        case 8: { // lines that fold one pair at a time: x, xx, x x, ...
            size_t n = 1 + FuzzByte(in) % 40;
            for (size_t i = 0; i < n; i++)
                part += piece.substr(0, 1 + i % piece.size()) + u"\r\n" +
                        piece.substr(0, 1 + (i + 1) % piece.size()) + u"\r\n";
            break;
        }
        case 0: { // the piece n times
            size_t n = 1 + FuzzByte(in) % 5;
            std::u16string sep = Separator(in);
            for (size_t i = 0; i < n; i++)
                part += (i ? sep : u"") + piece;
            break;
        }
        case 1: // every character k times
            part = EachTimes(piece, 2 + FuzzByte(in) % 4);
            break;
        case 2: { // growing or shrinking snapshots
            std::u16string sep = Separator(in);
            bool shrink = FuzzByte(in) % 2;
            for (size_t l = 1; l <= piece.size(); l++) {
                size_t len = shrink ? piece.size() + 1 - l : l;
                part += (l > 1 ? sep : u"") + piece.substr(0, len);
            }
            break;
        }
        case 3: // a name tag, then the piece's characters repeated
            part = u"\u3010" + piece.substr(0, 3) + u"\u3011" + EachTimes(piece, 2);
            break;
        case 4: // raw units
            for (size_t i = FuzzByte(in) % 8; i > 0; i--)
                part += FuzzUnit(in);
            break;
        default:
            part = piece;
            break;
        }
        text += part + Separator(in);
    }
    if (text.size() > 1599)
        text.resize(1599);
    return text.substr(0, text.find(char16_t(0)));
}

using Repair = int32_t (*)(char16_t *, int32_t);

int32_t Characters(char16_t *text, int32_t length)
{
    return RepairRepeatedCharacters(text, length);
}
int32_t Phrases(char16_t *text, int32_t length) { return RepairRepeatedPhrases(text, length); }
int32_t Both(char16_t *text, int32_t length) { return RepairRepeats(text, length, true, true); }

// Runs repair on text in an exactly sized block; checks the bounds and the
// NUL, and returns the result.
std::u16string RunInBlock(Repair repair, const std::u16string &text, const char *name)
{
    char16_t *block = new char16_t[text.size() + 1];
    std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
    block[text.size()] = 0;
    int32_t length = repair(block, int32_t(text.size()));
    FUZZ_CHECK(length >= 0 && size_t(length) <= text.size(), "%s: length %d for %s", name,
               int(length), FuzzShow(text).c_str());
    FUZZ_CHECK(block[length] == 0, "%s: no NUL at %d for %s", name, int(length),
               FuzzShow(text).c_str());
    std::u16string out(block, size_t(length));
    delete[] block;
    return out;
}

bool IsWordUnit(char16_t u)
{
    return (u >= u'0' && u <= u'9') || ((u | 0x20) >= u'a' && (u | 0x20) <= u'z') ||
           (u >= 0x3041 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) ||
           (u >= 0xD800 && u < 0xE000);
}

// Whether out keeps units of in, in their order.
bool IsSubsequence(const std::u16string &out, const std::u16string &in)
{
    size_t i = 0;
    for (char16_t u : out) {
        while (i < in.size() && in[i] != u)
            i++;
        if (i == in.size())
            return false;
        i++;
    }
    return true;
}

void CheckRebuilds(const std::u16string &out, const std::u16string &in, const char *name)
{
    if (out == in)
        return;
    FUZZ_CHECK(IsSubsequence(out, in), "%s: %s moved or added units of %s", name,
               FuzzShow(out).c_str(), FuzzShow(in).c_str());
    for (char16_t u : in) {
        if (!IsWordUnit(u) || out.find(u) != std::u16string::npos)
            continue;
        FUZZ_CHECK(false, "%s: %s lost U+%04X of %s", name, FuzzShow(out).c_str(), unsigned(u),
                   FuzzShow(in).c_str());
    }
}

void CheckSettled(Repair repair, const std::u16string &text, const char *name)
{
    std::u16string once = RunInBlock(repair, text, name);
    CheckRebuilds(once, text, name);
    std::u16string twice = RunInBlock(repair, once, name);
    FUZZ_CHECK(twice == once, "%s: a second pass changed %s into %s (from %s)", name,
               FuzzShow(once).c_str(), FuzzShow(twice).c_str(), FuzzShow(text).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzBytes in = {data, size, 0};
    std::u16string text = BuildText(&in);
    CheckSettled(Characters, text, "characters");
    CheckSettled(Phrases, text, "phrases");
    CheckSettled(Both, text, "both");

    // Both repairs once each, in order, as a cleanup without the combined
    // helper would run them: never longer, and the bounds hold.
    std::u16string chars = RunInBlock(Characters, text, "characters");
    RunInBlock(Phrases, chars, "phrases after characters");
    return 0;
}
