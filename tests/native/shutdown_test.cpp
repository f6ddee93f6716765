// The last Destroy: it ends the worker's sleep at once, lets a cycle under
// way finish, copies nothing that had not settled, and leaves nothing of the
// strip list behind; a restart right after it starts afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pipeline/intake.h"
#include "pipeline/worker.h"
#include "platform/native.h"
#include "plugin/plugin.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a loaded machine under ThreadSanitizer is slow, but nothing here
// comes near the 30 s sleep that a stop must not wait for.
constexpr int kDeadlineMs = 10000;

int64_t MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void Hand(TransRecord *record, const std::u16string &piece)
{
    PluginTranslate(record, piece.c_str(), int32_t(piece.size()));
}

// Brings the worker into a sleep of `milliseconds`: the interval is read
// before each sleep, so once a text has gone through at 50 ms and a few
// 50 ms sleeps have passed, the worker is in a sleep of the new length.
void SleepOn(TransRecord *record, int32_t milliseconds)
{
    g_wait_interval.store(50);
    size_t seen = NativeClipboardCount();
    Hand(record, u"sync");
    ASSERT_GT(NativeClipboardWait(seen, kDeadlineMs), seen) << "the worker never wrote";
    g_wait_interval.store(milliseconds);
    SleepMs(300);
}

class Shutdown : public ::testing::Test {
protected:
    void SetUp() override { NativeClipboardReset(); }
    void TearDown() override
    {
        NativeClipboardBlock(false);
        NativeBeforeWorkerStop(nullptr);
        ASSERT_EQ(g_instance_count.load(), 0) << "a test left an instance running";
        NativeClipboardReset();
    }

private:
    TempCurrentDirectory directory_; // "nubrik.cfg" is the test's own
};

TEST_F(Shutdown, LastDestroyEndsALongSleepAtOnceAndRestartStartsAfresh)
{
    TransRecord record = {};
    PluginInit(&record);
    SleepOn(&record, 30000);
    size_t written = NativeClipboardCount();
    Hand(&record, u"unsettled"); // waits in the input buffer for a Take

    Clock::time_point start = Clock::now();
    PluginDestroy(&record);
    int64_t took = MillisecondsSince(start);
    EXPECT_LT(took, kDeadlineMs) << "the last Destroy waited for the 30 s sleep to run out";
    EXPECT_FALSE(NativeWorkerRunning());
    EXPECT_EQ(IntakeLengthForTest(), 0) << "the input buffer was not emptied";
    EXPECT_FALSE(NativeIntakeLockExists());
    EXPECT_EQ(NativeClipboardCount(), written) << "text that had not settled was copied";

    PluginInit(&record);
    EXPECT_TRUE(NativeWorkerRunning()) << "a new worker";
    EXPECT_EQ(g_wait_interval.load(), 1000);
    g_wait_interval.store(50);
    Hand(&record, u"next");
    ASSERT_GT(NativeClipboardWait(written, kDeadlineMs), written);
    EXPECT_EQ(NativeClipboardAt(written), u"next") << "nothing of the dropped text";
    PluginDestroy(&record);
}

TEST_F(Shutdown, CycleUnderWayFinishesItsWriteAndNoOtherBegins)
{
    TransRecord record = {};
    PluginInit(&record);
    g_wait_interval.store(50);
    NativeClipboardBlock(true); // a write that takes as long as the test likes
    Hand(&record, u"settling");
    ASSERT_TRUE(NativeClipboardWaitWriter(kDeadlineMs)) << "the text never reached its write";
    Hand(&record, u"late"); // in the input buffer, behind the write under way

    std::atomic<bool> returned{false};
    std::thread destroy([&] {
        PluginDestroy(&record);
        returned.store(true);
    });
    SleepMs(200);
    EXPECT_FALSE(returned.load()) << "the last Destroy returned with the worker still writing";
    NativeClipboardBlock(false);
    destroy.join();

    EXPECT_FALSE(NativeWorkerRunning());
    ASSERT_EQ(NativeClipboardCount(), 1u) << "the write under way completed, nothing after it";
    EXPECT_EQ(NativeClipboardAt(0), u"settling");
    EXPECT_EQ(IntakeLengthForTest(), 0);
}

// Stands for the dialog's Load button pressed, or a worker cycle beginning,
// between the last Destroy's clear and the worker's end.
void LoadStripListNow() { StripListLoad(); }

TEST_F(Shutdown, LastDestroyLeavesNoStripListEntry)
{
    ASSERT_TRUE(WriteStripListFile(LittleEndian(u"~\r\n")));
    struct Case {
        const char *what;
        void (*during_stop)();
    };
    const Case cases[] = {
        {"nothing loads the list during the stop", nullptr},
        {"the list is loaded again between the clear and the worker's end", LoadStripListNow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TransRecord first = {}, second = {};
        PluginInit(&first);
        PluginInit(&second);
        ASSERT_NE(StripListHeadForTest(), nullptr) << "the first Init loaded the list";
        PluginDestroy(&second); // the worker loads the list again
        g_wait_interval.store(50);
        size_t seen = NativeClipboardCount();
        Hand(&first, u"a~b");
        ASSERT_GT(NativeClipboardWait(seen, kDeadlineMs), seen);
        EXPECT_EQ(NativeClipboardAt(seen), u"ab") << "the worker had the list again";

        NativeBeforeWorkerStop(c.during_stop);
        PluginDestroy(&first);
        EXPECT_FALSE(NativeWorkerRunning());
        EXPECT_EQ(StripListHeadForTest(), nullptr) << "the stopped plug-in keeps strip entries";
        EXPECT_FALSE(StripListLoaded());
    }
}

} // namespace
