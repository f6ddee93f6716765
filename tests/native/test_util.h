// Helpers shared by the native tests.
#ifndef NUBRIK_TEST_UTIL_H
#define NUBRIK_TEST_UTIL_H

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "platform/platform.h"
#include "tests/support/memory_file.h"

// Units as they would stand in a file: little-endian byte pairs.
inline std::string LittleEndian(const std::u16string &units)
{
    // The low byte goes first, so U+3042 becomes the bytes 42 30. No byte order mark is added; a
    // test that wants one puts U+FEFF in its units.
    std::string bytes;
    for (char16_t u : units) {
        bytes.push_back(char(u & 0xFF));
        bytes.push_back(char(u >> 8));
    }
    return bytes;
}

// The default of 7 is odd, so a chunk of that size ends in the middle of a two-byte unit.
inline void LoadStripListFromBytes(const std::string &bytes, size_t read_size = 7)
{
    LoadFromMemory(bytes, read_size);
}

// The same units as UTF-16 BE and as UTF-8 (surrogate pairs as one
// four-byte sequence; a lone surrogate is not expected here).
inline std::string BigEndian(const std::u16string &units)
{
    std::string bytes;
    for (char16_t u : units) {
        bytes.push_back(char(u >> 8));
        bytes.push_back(char(u & 0xFF));
    }
    return bytes;
}

inline std::string Utf8(const std::u16string &units)
{
    std::string bytes;
    for (size_t i = 0; i < units.size(); i++) {
        uint32_t c = units[i];
        // The unit after a high surrogate is taken as its low half without a look at it, and ++i
        // consumes it so that the loop does not see it again. For D83D DE00: 0x3D << 10 is 0xF400,
        // plus 0x200 and 0x10000 gives U+1F600, written below as F0 9F 98 80.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
        if (c < 0x80) {
            bytes.push_back(char(c));
        } else if (c < 0x800) {
            // Shifts bind tighter than & and |, so this is 0xC0 | (c >> 6), and the later c >> 6 &
            // 0x3F is (c >> 6) & 0x3F.
            bytes.push_back(char(0xC0 | c >> 6));
            bytes.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            bytes.push_back(char(0xE0 | c >> 12));
            bytes.push_back(char(0x80 | (c >> 6 & 0x3F)));
            bytes.push_back(char(0x80 | (c & 0x3F)));
        } else {
            bytes.push_back(char(0xF0 | c >> 18));
            bytes.push_back(char(0x80 | (c >> 12 & 0x3F)));
            bytes.push_back(char(0x80 | (c >> 6 & 0x3F)));
            bytes.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return bytes;
}

inline std::vector<std::u16string> StripListEntries()
{
    std::vector<std::u16string> entries;
    for (const StripEntry *e = StripListHeadForTest(); e != nullptr; e = e->next) {
        entries.emplace_back(e->string, e->unit_count);
        // A wrong count is made visible in the entry itself: the marker spoils the comparison with
        // the expected list and appears in its failure message.
        if (std::char_traits<char16_t>::length(e->string) != e->unit_count)
            entries.back() += u"<unit count does not match the string>";
    }
    return entries;
}

inline std::u16string Utf16Decimal(int32_t value)
{
    // The digits and a minus sign are ASCII, so each char widens to the same UTF-16 unit.
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

inline void SleepMs(int32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A fresh directory under /tmp made the current directory while it lives,
// so that "nubrik.cfg" is the test's own; the previous one comes back.
struct TempCurrentDirectory {
    TempCurrentDirectory()
    {
        char pattern[] = "/tmp/nubrik-cfg-XXXXXX";
        // The order matters: mkdtemp fills in the X's of pattern, and getcwd must run before chdir
        // or previous would hold the new directory. Any failure aborts, since a test that went on
        // would use "nubrik.cfg" in some other directory.
        if (mkdtemp(pattern) == nullptr || getcwd(previous, sizeof previous) == nullptr ||
            chdir(pattern) != 0)
            std::abort();
        path = pattern;
    }
    ~TempCurrentDirectory()
    {
        // The old directory is restored before the temporary one is removed, so the process is
        // never left in a deleted directory. path is absolute, so the command still finds it after
        // the change.
        if (chdir(previous) != 0)
            std::abort();
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    std::string path;
    // A current directory too long for this buffer makes getcwd fail, and the constructor aborts.
    char previous[4096];
};

// Writes "nubrik.cfg" in the current directory.
inline bool WriteStripListFile(const std::string &bytes)
{
    FILE *f = std::fopen("nubrik.cfg", "wb");
    if (f == nullptr)
        return false;
    // The result is kept until after fclose, so the file is closed after a short write too. fclose
    // is checked as well because buffered bytes may only be written there.
    bool whole = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && whole;
}

// Readable form of UTF-16 text for failure messages.
inline std::string Show(const std::u16string &text)
{
    // Only CR, LF and units outside 0x20 to 0x7E are escaped, so a backslash followed by n looks
    // like an LF; the count at the end tells them apart (2 units against 1). A surrogate pair
    // shows as two escapes and counts as two.
    std::string out = "\"";
    for (char16_t u : text) {
        if (u == u'\r')
            out += "\\r";
        else if (u == u'\n')
            out += "\\n";
        else if (u >= 0x20 && u < 0x7F)
            out += char(u);
        else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\u%04X", unsigned(u));
            out += hex;
        }
    }
    return out + "\" (" + std::to_string(text.size()) + " units)";
}

#endif
