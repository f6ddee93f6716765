// Many threads at once: host threads appending while the worker runs, and
// strip-list clears and loads racing the strip pass. Meant for
// ThreadSanitizer; the checks hold under any build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "config/interval.h"
#include "pipeline/worker.h"
#include "platform/native.h"
#include "plugin/plugin.h"
#include "test_util.h"

namespace {

// Splits a clipboard text into the tokens it is made of: each token is
// "<" + letters + ">", and only CR LF may stand between them.
bool SplitTokens(const std::u16string &text, std::vector<std::u16string> *tokens)
{
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, u"\r\n") == 0) {
            i += 2;
            continue;
        }
        if (text[i] != u'<')
            return false;
        size_t end = text.find(u'>', i);
        if (end == std::u16string::npos)
            return false;
        tokens->push_back(text.substr(i, end - i + 1));
        i = end + 1;
    }
    return true;
}

TEST(Concurrency, HostThreadsAppendWhileTheWorkerRuns)
{
    NativeClipboardReset();
    TransRecord first = {};
    PluginInit(&first);
    g_wait_interval.store(50);

    const int kThreads = 8, kPieces = 300;
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; t++) {
        hosts.emplace_back([t] {
            TransRecord mine = {};
            PluginInit(&mine);
            for (int i = 0; i < kPieces; i++) {
                std::u16string piece = u"<";
                piece += char16_t(u'a' + t);
                for (int v = i; v > 0; v /= 10)
                    piece += char16_t(u'a' + v % 10);
                piece += u">";
                PluginTranslate(&mine, piece.c_str(), int32_t(piece.size()));
                if (i % 50 == 0)
                    SleepMs(1);
            }
            PlatformFree(mine.text);
            mine.text = nullptr;
        });
    }
    for (std::thread &h : hosts)
        h.join();
    // The threads' instances end one by one, as a host ends them.
    for (int t = 0; t < kThreads; t++) {
        TransRecord r = {};
        PluginDestroy(&r);
    }
    size_t seen = NativeClipboardCount();
    PluginTranslate(&first, u"<zz>", 4);
    NativeClipboardWait(seen, 10000);
    PluginDestroy(&first);

    std::multiset<std::u16string> delivered;
    for (size_t i = 0; i < NativeClipboardCount(); i++) {
        std::vector<std::u16string> tokens;
        std::u16string text = NativeClipboardAt(i);
        ASSERT_TRUE(SplitTokens(text, &tokens)) << "text " << i << " is " << Show(text);
        ASSERT_FALSE(tokens.empty());
        delivered.insert(tokens.begin(), tokens.end());
    }
    for (const std::u16string &token : delivered)
        EXPECT_EQ(delivered.count(token), 1u) << Show(token) << " arrived twice";
    EXPECT_EQ(delivered.count(u"<zz>"), 1u) << "the last piece settles";
}

TEST(Concurrency, StripPassNeverSeesAListBeingChanged)
{
    const std::string file = LittleEndian(u"<a>\r\n<b>\r\n<c>\r\n");
    const std::u16string text = u"x<a>y<b>z<c>";
    const std::u16string stripped = u"xyz";

    // The changer clears and loads; after every third round, a load, it
    // keeps still until the main thread has seen the loaded list strip a
    // text: a pass that met no clear or load under way must strip.
    std::atomic<bool> stop{false};
    std::atomic<bool> quiet{false};
    std::atomic<int> rounds{0};
    std::thread changer([&] {
        for (int i = 0; !stop.load(); i++) {
            if (i % 3 == 0)
                StripListClear();
            else
                LoadStripListFromBytes(file, 5);
            rounds.fetch_add(1);
            if (i % 3 == 2) {
                quiet.store(true);
                while (quiet.load() && !stop.load())
                    std::this_thread::yield();
            }
        }
    });
    std::thread second_loader([&] {
        while (!stop.load()) {
            if (quiet.load())
                std::this_thread::yield();
            else
                LoadStripListFromBytes(file, 3);
        }
    });

    int unchanged = 0, full = 0, quiet_strips = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 20000 || quiet_strips < 3; i++) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        // Read before the pass: a quiet seen here lasts through the pass,
        // apart from a load of the second thread begun just before.
        bool was_quiet = quiet.load();
        std::u16string work = text;
        StripPass(&work[0]);
        std::u16string got(work.c_str());
        if (got == text) {
            unchanged++;
        } else if (got == stripped) {
            full++;
            if (was_quiet) {
                quiet_strips++;
                quiet.store(false);
            }
        } else {
            FAIL() << "strip pass gave " << Show(got);
        }
    }
    stop.store(true);
    changer.join();
    second_loader.join();
    EXPECT_GT(rounds.load(), 0);
    EXPECT_GE(quiet_strips, 3) << "with the list loaded and nothing changing it, the strip pass "
                                  "left the text unstripped ("
                               << unchanged << " unchanged, " << full << " stripped)";
    StripListClear();
    RecordProperty("unchanged", unchanged);
    RecordProperty("stripped", full);
}

} // namespace
