// Many threads at once: host threads appending while the worker runs, and
// clears and loads of nubrik.cfg racing a held text. Meant for
// ThreadSanitizer; the checks hold under any build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "config/interval.h"
#include "pipeline/intake.h"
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

// A text held from StripListHold to StripListRelease sees one whole list
// while two threads clear and load as fast as they can: the clears are
// never seen (the hold loads the file again, the same list) and no load
// is seen half done.
TEST(Concurrency, AHeldTextNeverSeesAListBeingChanged)
{
    const std::string file = LittleEndian(u"<a>\r\n<b>\r\n<c>\r\n");
    const std::u16string text = u"x<a>y<b>z<c>";
    const std::u16string stripped = u"xyz";
    TempCurrentDirectory directory;
    ASSERT_TRUE(WriteStripListFile(file));

    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread changer([&] {
        for (int i = 0; !stop.load(); i++) {
            if (i % 2 == 0)
                StripListClear();
            else
                LoadStripListFromBytes(file, 5);
            rounds.fetch_add(1);
        }
    });
    std::thread second_loader([&] {
        while (!stop.load())
            LoadStripListFromBytes(file, 3);
    });

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 20000 || rounds.load() < 100; i++) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::u16string work = text;
        StripListHold();
        StripPassHeld(&work[0]);
        StripListRelease();
        std::u16string got(work.c_str());
        if (got != stripped) {
            ADD_FAILURE() << "a held strip pass gave " << Show(got);
            break;
        }
    }
    stop.store(true);
    changer.join();
    second_loader.join();
    EXPECT_GT(rounds.load(), 0);
    StripListClear();
}

// A clear (a Destroy that leaves an instance) and a load (the dialog's Load
// button) that arrive while the worker's cleanup holds a text wait for the
// text: they are let in only when the hold ends, so the text is stripped
// and its rules run with the list it began with, and both then take
// effect. The hooks run on the worker: the first right after the cleanup
// takes the lock, the second right before it lets it go (both inside the
// held section), and the third right after, where it waits for the clear
// and the load to finish before the worker goes on.
struct Arrivals {
    std::thread clear, load;
    std::atomic<bool> cleared{false}, loaded{false}, waited{false}, done_in_hold{false};
};
Arrivals *g_arrivals;

void ArriveInsideTheHold()
{
    Arrivals *a = g_arrivals;
    a->clear = std::thread([a] {
        StripListClear();
        a->cleared.store(true);
    });
    a->load = std::thread([a] {
        LoadStripListFromBytes(LittleEndian(u"a\r\n"));
        a->loaded.store(true);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (NativeStripLockWaiters() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    a->waited.store(NativeStripLockWaiters() == 2);
    NativeAroundStripUnlock(
        [] {
            Arrivals *b = g_arrivals;
            b->done_in_hold.store(b->cleared.load() || b->loaded.load());
        },
        [] {
            Arrivals *b = g_arrivals;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!(b->cleared.load() && b->loaded.load()) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        });
}

TEST(Concurrency, AClearAndALoadInsideTheHoldWaitForTheText)
{
    TempCurrentDirectory directory;
    ASSERT_TRUE(WriteStripListFile(
        LittleEndian(std::u16string(kStripListHeader) + u"XYZ\r\n;nubrik: replace /b/B/\r\n")));
    PlatformIntakeLockCreate();
    IntakeReset();
    WorkerResetAccumulator();
    NativeClipboardReset();
    StripListLoad();
    IntakeAppend(u"aXYZb", 5);
    WorkerCycle(); // takes the piece
    Arrivals arrivals;
    g_arrivals = &arrivals;
    NativeAfterStripLock(ArriveInsideTheHold);
    WorkerCycle(); // it has settled: the cleanup holds it
    arrivals.clear.join();
    arrivals.load.join();
    g_arrivals = nullptr;
    EXPECT_TRUE(arrivals.waited.load()) << "the clear and the load did not reach the lock";
    EXPECT_FALSE(arrivals.done_in_hold.load()) << "a clear or load ran inside the hold";
    ASSERT_EQ(NativeClipboardCount(), 1u);
    EXPECT_EQ(NativeClipboardAt(0), u"aB") << "the text saw a list changed under it";
    // Both ran after it, in either order.
    if (StripListLoaded())
        EXPECT_EQ(StripListEntries(), std::vector<std::u16string>{u"a"});
    else
        EXPECT_TRUE(StripListEntries().empty());
    StripListClear();
    IntakeReset();
    WorkerResetAccumulator();
    PlatformIntakeLockDelete();
    NativeClipboardReset();
}

} // namespace
