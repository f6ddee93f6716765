// The last Destroy: it ends the worker's sleep at once, lets a cycle under
// way finish, copies nothing that had not settled, and leaves nothing of the
// strip list behind; a restart right after it starts afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/interval.h"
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

namespace {

// Calls that arrive on the last Destroy's thread while it stops the plug-in,
// as a window procedure of the host's does in the messages the Destroy
// handles while it waits for the worker. g_during are the records of those
// calls.
TransRecord g_during[2];

void InitDuringStop() { PluginInit(&g_during[0]); }
void TwoInitsDuringStop()
{
    PluginInit(&g_during[0]);
    PluginInit(&g_during[1]);
}
void InitAndDestroyDuringStop()
{
    PluginInit(&g_during[0]);
    PluginDestroy(&g_during[0]);
}
void TwoInitsAndOneDestroyDuringStop()
{
    TwoInitsDuringStop();
    PluginDestroy(&g_during[1]);
}
void InitAndTranslateDuringStop()
{
    PluginInit(&g_during[0]);
    PluginTranslate(&g_during[0], u"dropped", 7);
}
void TranslateDuringStop() { PluginTranslate(&g_during[0], u"dropped", 7); }
void DestroyDuringStop() { PluginDestroy(&g_during[0]); }
// A Destroy with no instance to end comes first: the Init after it is still
// the first of the coming start.
void DestroyThenInitDuringStop()
{
    PluginDestroy(&g_during[1]);
    PluginInit(&g_during[0]);
}
void InitAndTwoDestroysDuringStop()
{
    InitAndDestroyDuringStop();
    PluginDestroy(&g_during[1]);
}

TEST_F(Shutdown, CallsDuringTheLastDestroysStop)
{
    struct Case {
        const char *what;
        void (*during_stop)();
        int32_t live_after; // instances the host has when the Destroy returns
        bool result_given;  // g_during[0] holds an empty result afterwards
    };
    const Case cases[] = {
        {"an Init: the plug-in starts afresh before the Destroy returns", InitDuringStop, 1, false},
        {"two Inits", TwoInitsDuringStop, 2, false},
        {"an Init and its Destroy: it stays stopped", InitAndDestroyDuringStop, 0, false},
        {"two Inits and one Destroy", TwoInitsAndOneDestroyDuringStop, 1, false},
        {"an Init and a ZunTranslate: the piece is dropped", InitAndTranslateDuringStop, 1, true},
        {"a ZunTranslate alone: the piece is dropped", TranslateDuringStop, 0, true},
        {"a Destroy without an Init: nothing", DestroyDuringStop, 0, false},
        {"a Destroy without an Init, then an Init", DestroyThenInitDuringStop, 1, false},
        {"an Init, its Destroy and one more Destroy", InitAndTwoDestroysDuringStop, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_during[0] = {7, nullptr, 0};
        g_during[1] = {7, nullptr, 0};
        TransRecord first = {};
        PluginInit(&first);
        g_wait_interval.store(50);
        NativeBeforeWorkerStop(c.during_stop);
        PluginDestroy(&first);

        EXPECT_EQ(g_instance_count.load(), c.live_after);
        EXPECT_EQ(g_during[1].reserved, 7) << "an Init after the first left the host's field";
        EXPECT_EQ(NativeWorkerRunning(), c.live_after > 0);
        EXPECT_EQ(NativeIntakeLockExists(), c.live_after > 0);
        if (c.result_given) {
            ASSERT_NE(g_during[0].text, nullptr) << "ZunTranslate gave no result";
            EXPECT_EQ(g_during[0].text[0], u'\0');
            EXPECT_EQ(g_during[0].length, 0);
        }
        if (c.live_after > 0) {
            EXPECT_EQ(g_during[0].reserved, 0) << "the first Init of the new start clears it";
            EXPECT_EQ(g_wait_interval.load(), 1000) << "the new start sets the interval";
            g_wait_interval.store(50);
            size_t seen = NativeClipboardCount();
            Hand(&g_during[0], u"after");
            ASSERT_GT(NativeClipboardWait(seen, kDeadlineMs), seen)
                << "the new start runs no worker";
            EXPECT_EQ(Show(NativeClipboardAt(seen)), Show(u"after"))
                << "nothing of the stop's text";
        }
        for (int32_t i = c.live_after - 1; i >= 0; i--)
            PluginDestroy(&g_during[i]);
        EXPECT_EQ(g_instance_count.load(), 0);
        EXPECT_FALSE(NativeWorkerRunning());
        if (c.result_given && c.live_after == 0)
            PlatformFree(g_during[0].text);
        // Whatever came during the stop, the next Init is a first Init.
        TransRecord later = {7, nullptr, 0};
        PluginInit(&later);
        EXPECT_EQ(later.reserved, 0) << "the next Init was not a first Init";
        EXPECT_EQ(g_instance_count.load(), 1);
        EXPECT_TRUE(NativeWorkerRunning()) << "the next Init started nothing";
        PluginDestroy(&later);
        EXPECT_EQ(g_instance_count.load(), 0);
    }
}

} // namespace
