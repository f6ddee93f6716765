// Everything that may overlap in a host, at once, meant for ThreadSanitizer:
// eight host threads handing pieces to their own instances while instances
// begin and end (one Init or Destroy at a time, as a host calls them), the
// strip list is reloaded from the file and from memory, and the wait
// interval keeps changing. Every settled text must be one the rules allow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "config/interval.h"
#include "pipeline/worker.h"
#include "platform/native.h"
#include "plugin/plugin.h"
#include "test_util.h"

namespace {

enum { kHosts = 8, kPhases = 3, kRounds = 10, kPiecesPerRound = 100, kMarker = kHosts };

// A piece: "<", the thread's letter (z for the markers), its number, "~"
// for host pieces, ">". The strip list removes "~" or nothing at all.
std::u16string Piece(int thread, int number)
{
    std::u16string piece = u"<";
    piece += thread == kMarker ? u'z' : char16_t(u'a' + thread);
    for (char c : std::to_string(number))
        piece += char16_t(c);
    if (thread != kMarker)
        piece += u'~';
    return piece + u">";
}

struct Token {
    int thread;
    int number;
    bool stripped; // a host piece that lost its "~"
};

// Splits a settled text into its pieces. The rules allow pieces whole,
// joined directly within one cycle's contribution and by one CR LF between
// contributions, with no CR LF in front or behind; and the strip pass has
// removed the "~" of every host piece or of none.
bool SplitSettled(const std::u16string &text, std::vector<Token> *tokens, std::string *why)
{
    bool at_break = true; // in front, or just after a CR LF
    int stripped = 0, kept = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, u"\r\n") == 0) {
            if (at_break) {
                *why = "a CR LF in front or two in a row";
                return false;
            }
            at_break = true;
            i += 2;
            continue;
        }
        size_t end = text.find(u'>', i);
        if (text[i] != u'<' || end == std::u16string::npos || end < i + 3) {
            *why = "a broken piece at unit " + std::to_string(i);
            return false;
        }
        char16_t letter = text[i + 1];
        Token t = {letter == u'z' ? int(kMarker) : int(letter - u'a'), 0, true};
        size_t k = i + 2;
        while (k < end && text[k] >= u'0' && text[k] <= u'9')
            t.number = t.number * 10 + (text[k++] - u'0');
        bool digits = k > i + 2;
        if (k < end && text[k] == u'~' && t.thread != kMarker) {
            t.stripped = false;
            k++;
        }
        if (t.thread < 0 || t.thread > kMarker || !digits || k != end) {
            *why = "a broken piece at unit " + std::to_string(i);
            return false;
        }
        if (t.thread != kMarker)
            (t.stripped ? stripped : kept)++;
        tokens->push_back(t);
        at_break = false;
        i = end + 1;
    }
    if (at_break) {
        *why = "empty, or a CR LF at the end";
        return false;
    }
    if (stripped != 0 && kept != 0) {
        *why = "stripped in part";
        return false;
    }
    return true;
}

// A fresh directory as the current directory, holding a "nubrik.cfg".
class Stress : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        char pattern[] = "/tmp/nubrik-stress-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        ASSERT_EQ(chdir(pattern), 0);
        FILE *f = std::fopen("nubrik.cfg", "wb");
        ASSERT_NE(f, nullptr);
        std::string bytes = LittleEndian(u"~\r\n");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        NativeClipboardReset();
    }
    void TearDown() override
    {
        StripListClear();
        NativeClipboardReset();
        ASSERT_EQ(chdir(previous_), 0);
        std::remove((directory_ + "/nubrik.cfg").c_str());
        rmdir(directory_.c_str());
    }
    std::string directory_;
    char previous_[4096];
};

TEST_F(Stress, HostsInstancesReloadsAndIntervalChangesAtOnce)
{
    std::mutex host_calls; // the host's Init and Destroy, one at a time
    std::atomic<bool> stop{false};

    std::thread reloader([&] {
        const std::string tilde = LittleEndian(u"~\r\n"), none = LittleEndian(u";\r\n");
        for (int i = 0; !stop.load(); i++) {
            if (i % 3 == 0)
                StripListLoad();
            else
                LoadStripListFromBytes(i % 3 == 1 ? tilde : none, size_t(1 + i % 5));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::thread interval_changer([&] {
        for (int i = 0; !stop.load(); i++) {
            g_wait_interval.store(1 + i % 6);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });

    size_t read = 0;
    std::vector<std::u16string> settled;
    // Collects the clipboard's texts until one holds the marker; false at
    // the deadline.
    auto settle_until = [&](int marker) {
        for (int waited = 0; waited < 5000; waited += 100) {
            size_t count = NativeClipboardWait(read, 100);
            bool found = false;
            for (; read < count; read++) {
                settled.push_back(NativeClipboardAt(read));
                found = found ||
                        settled.back().find(Piece(kMarker, marker)) != std::u16string::npos;
            }
            if (found)
                return true;
        }
        return false;
    };

    for (int phase = 0; phase < kPhases; phase++) {
        TransRecord keeper = {};
        {
            std::lock_guard<std::mutex> hold(host_calls);
            PluginInit(&keeper);
        }
        // The first Init sets 1000 ms; a marker that lands shows the worker
        // past that first sleep and on the changer's short intervals.
        std::u16string sync = Piece(kMarker, phase * 10);
        PluginTranslate(&keeper, sync.c_str(), int32_t(sync.size()));
        ASSERT_TRUE(settle_until(phase * 10)) << "phase " << phase << ": the worker is not running";

        std::vector<std::thread> hosts;
        for (int t = 0; t < kHosts; t++) {
            hosts.emplace_back([&, t] {
                int number = phase * kRounds * kPiecesPerRound;
                for (int round = 0; round < kRounds; round++) {
                    TransRecord mine = {};
                    {
                        std::lock_guard<std::mutex> hold(host_calls);
                        PluginInit(&mine);
                    }
                    for (int k = 0; k < kPiecesPerRound; k++) {
                        std::u16string piece = Piece(t, number++);
                        PluginTranslate(&mine, piece.c_str(), int32_t(piece.size()));
                        if (k % 5 == 4)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    {
                        std::lock_guard<std::mutex> hold(host_calls);
                        PluginDestroy(&mine);
                    }
                    // Now and then a lull, in which the gathered text settles.
                    std::this_thread::sleep_for(std::chrono::milliseconds((t + round) % 4 * 3));
                }
            });
        }
        for (std::thread &h : hosts)
            h.join();

        // The pipeline goes on: a marker from the remaining instance lands.
        // A marker may meet a full buffer or accumulator and be dropped, as
        // the rules allow, but the next one then has room.
        bool landed = false;
        for (int attempt = 1; attempt <= 3 && !landed; attempt++) {
            std::u16string marker = Piece(kMarker, phase * 10 + attempt);
            PluginTranslate(&keeper, marker.c_str(), int32_t(marker.size()));
            landed = settle_until(phase * 10 + attempt);
        }
        EXPECT_TRUE(landed) << "phase " << phase << ": no marker reached the clipboard";
        std::lock_guard<std::mutex> hold(host_calls);
        PluginDestroy(&keeper);
        ASSERT_EQ(g_instance_count.load(), 0);
    }
    stop.store(true);
    reloader.join();
    interval_changer.join();

    std::set<std::pair<int, int>> seen;
    int last[kMarker + 1];
    for (int &n : last)
        n = -1;
    size_t pieces = 0;
    for (const std::u16string &text : settled) {
        std::vector<Token> tokens;
        std::string why;
        ASSERT_TRUE(SplitSettled(text, &tokens, &why)) << why << ": " << Show(text);
        for (const Token &t : tokens) {
            ASSERT_TRUE(seen.insert({t.thread, t.number}).second)
                << Show(Piece(t.thread, t.number)) << " arrived twice";
            ASSERT_GT(t.number, last[t.thread])
                << Show(Piece(t.thread, t.number)) << " out of order in " << Show(text);
            last[t.thread] = t.number;
        }
        pieces += tokens.size();
    }
    EXPECT_GT(pieces, 0u);
    RecordProperty("settled_texts", int(settled.size()));
    RecordProperty("pieces_delivered", int(pieces));
}

} // namespace
