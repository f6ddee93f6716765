// Instances: the first Init starts the worker, later ones count, the last
// Destroy stops it; restart; calls outside the calling order.
#include <gtest/gtest.h>

#include <chrono>

#include "config/interval.h"
#include "pipeline/intake.h"
#include "pipeline/worker.h"
#include "platform/native.h"
#include "plugin/plugin.h"
#include "test_util.h"

namespace {

// Waits up to timeout_ms for condition, polling.
template <typename Condition> bool WaitFor(Condition condition, int timeout_ms = 10000)
{
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        if (condition())
            return true;
        SleepMs(5);
    }
    return condition();
}

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override { NativeClipboardReset(); }
    void TearDown() override
    {
        ASSERT_EQ(g_instance_count.load(), 0) << "a test left an instance running";
        NativeClipboardReset();
    }
    TempCurrentDirectory directory_; // "nubrik.cfg" is this test's own
};

TEST_F(Lifecycle, FirstInitStartsLaterInitsCount)
{
    TransRecord r1 = {77, reinterpret_cast<char16_t *>(0x1), 5}; // host garbage
    PluginInit(&r1);
    EXPECT_EQ(r1.reserved, 0);
    EXPECT_EQ(r1.text, nullptr);
    EXPECT_EQ(r1.length, 0);
    EXPECT_EQ(g_wait_interval.load(), 1000);
    EXPECT_EQ(g_instance_count.load(), 1);
    EXPECT_TRUE(NativeWorkerRunning());
    EXPECT_TRUE(NativeIntakeLockExists());

    g_wait_interval.store(50);
    TransRecord r2 = {88, reinterpret_cast<char16_t *>(0x2), 6}; // host garbage
    PluginInit(&r2);
    EXPECT_EQ(g_instance_count.load(), 2);
    EXPECT_EQ(r2.reserved, 88) << "only the first Init clears reserved";
    EXPECT_EQ(r2.text, nullptr) << "every Init starts its record without a string";
    EXPECT_EQ(r2.length, 0);
    EXPECT_EQ(g_wait_interval.load(), 50) << "a later Init keeps the interval";
    PluginTranslate(&r2, u"", 0);
    ASSERT_NE(r2.text, nullptr);

    PluginTranslate(&r1, u"", 5);
    ASSERT_NE(r1.text, nullptr);
    EXPECT_EQ(r1.text[0], 0);
    EXPECT_EQ(r1.length, 0);
    PluginTranslate(&r1, u"abc", 3);
    ASSERT_NE(r1.text, nullptr) << "a fresh empty result every time";
    EXPECT_EQ(r1.text[0], 0);

    int closes = NativeSettingsCloseCount();
    PluginDestroy(&r2);
    EXPECT_EQ(g_instance_count.load(), 1);
    EXPECT_EQ(r2.text, nullptr) << "every Destroy releases its own record's string";
    EXPECT_EQ(NativeSettingsCloseCount(), closes + 1) << "every Destroy closes an open dialog";
    EXPECT_TRUE(WaitFor([] { return StripListLoaded(); })) << "the worker reloads the list";
    EXPECT_TRUE(NativeWorkerRunning());

    PluginDestroy(&r1);
    EXPECT_EQ(g_instance_count.load(), 0);
    EXPECT_FALSE(NativeWorkerRunning()) << "the last Destroy returns after the worker ended";
    EXPECT_EQ(IntakeLengthForTest(), 0);
    EXPECT_FALSE(NativeIntakeLockExists());
}

TEST_F(Lifecycle, SettledTextReachesTheClipboardAndRestartStartsAfresh)
{
    TransRecord r = {};
    PluginInit(&r);
    g_wait_interval.store(50);
    PluginTranslate(&r, u"\u300CHello\u300D", 7);
    ASSERT_GE(NativeClipboardWait(0, 10000), 1u);
    EXPECT_EQ(NativeClipboardAt(0), u"Hello\r\n");

    // Text still gathering when the last Destroy comes is dropped.
    g_wait_interval.store(2000);
    SleepMs(60); // the worker is now in its long sleep
    PluginTranslate(&r, u"unsettled", 9);
    PluginDestroy(&r);
    ASSERT_FALSE(NativeWorkerRunning());
    EXPECT_EQ(IntakeLengthForTest(), 0) << "the last Destroy empties the input buffer";

    // Leave text in the accumulator, as a worker stopped mid-gathering does;
    // no worker runs, so its state is read without a race.
    PlatformIntakeLockCreate();
    IntakeAppend(u"left over", 9);
    WorkerCycle();
    PlatformIntakeLockDelete();
    ASSERT_EQ(WorkerRecordedLengthForTest(), 11);

    PluginInit(&r);
    EXPECT_EQ(g_wait_interval.load(), 1000);
    g_wait_interval.store(50);
    PluginTranslate(&r, u"again", 5);
    ASSERT_GE(NativeClipboardWait(1, 10000), 2u);
    EXPECT_EQ(NativeClipboardAt(1), u"again")
        << "the first Init empties the accumulator: nothing of earlier text";
    PluginDestroy(&r);
}

TEST_F(Lifecycle, EveryDestroyMakesTheWorkerReadTheFileAgain)
{
    ASSERT_TRUE(WriteStripListFile(LittleEndian(u"<a>\r\n")));
    TransRecord first = {}, second = {};
    PluginInit(&first);
    PluginInit(&second);
    g_wait_interval.store(50);
    PluginTranslate(&first, u"<a><b>", 6);
    ASSERT_GE(NativeClipboardWait(0, 10000), 1u);
    EXPECT_EQ(NativeClipboardAt(0), u"<b>") << "the first Init read the file";

    // The worker's next cycle after a Destroy loads the list before its
    // Take, so a piece handed in after the Destroy meets the new list.
    ASSERT_TRUE(WriteStripListFile(LittleEndian(u"<b>\r\n")));
    PluginDestroy(&second);
    PluginTranslate(&first, u"<a><b>", 6);
    ASSERT_GE(NativeClipboardWait(1, 10000), 2u);
    EXPECT_EQ(NativeClipboardAt(1), u"<a>")
        << "a Destroy that leaves an instance clears the list, and the worker reloads the file";
    PluginDestroy(&first);
}

// The settings dialog may load the list only while the plug-in runs: from
// the start (after the start's own load) to the last Destroy, which closes
// the dialog and then clears what a Load pressed at that moment read.
TEST_F(Lifecycle, TheDialogLoadsOnlyWhileThePluginRuns)
{
    ASSERT_TRUE(WriteStripListFile(LittleEndian(u"<a>\r\n")));
    EXPECT_FALSE(NativeSettingsLive()) << "before the first Init";
    TransRecord r1 = {}, r2 = {};
    PluginInit(&r1);
    EXPECT_TRUE(NativeSettingsLive());
    PluginInit(&r2);
    PluginDestroy(&r2);
    EXPECT_TRUE(NativeSettingsLive()) << "a Destroy that leaves an instance";

    int closes = NativeSettingsCloseCount();
    NativeDuringSettingsStop([] { StripListLoad(); }); // a Load as the stop begins
    PluginDestroy(&r1);
    EXPECT_FALSE(NativeSettingsLive()) << "after the last Destroy";
    EXPECT_GE(NativeSettingsCloseCount(), closes + 2)
        << "the last Destroy closes the dialog again once it stops";
    EXPECT_FALSE(StripListLoaded()) << "the stopped plug-in kept the list a Load read";
    EXPECT_TRUE(StripListEntries().empty());
    NativeDuringSettingsStop(nullptr);
}

TEST_F(Lifecycle, NewIntervalAppliesFromTheNextSleep)
{
    TransRecord r = {};
    PluginInit(&r); // 1000 ms
    // Once the worker has run a cycle, it has surely read the interval once.
    StripListClear();
    ASSERT_TRUE(WaitFor([] { return StripListLoaded(); }));

    // From the next sleep on the worker cycles every 50 ms: twenty cycles,
    // each seen as a reload of the cleared list, take about two seconds.
    // A worker still on 1000 ms would need twenty.
    g_wait_interval.store(50);
    int cycles = 0;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         cycles < 20 && std::chrono::steady_clock::now() < deadline;) {
        StripListClear();
        if (WaitFor([] { return StripListLoaded(); }, 1000))
            cycles++;
    }
    EXPECT_EQ(cycles, 20) << "the worker did not follow the new interval from its next sleep on";
    PluginDestroy(&r);
}

TEST_F(Lifecycle, CallsOutsideTheCallingOrder)
{
    TransRecord r = {};
    PluginDestroy(&r); // no live instance
    EXPECT_EQ(g_instance_count.load(), 0);
    PluginTranslate(&r, u"nobody listens", 14);
    EXPECT_EQ(IntakeLengthForTest(), 0);
    ASSERT_NE(r.text, nullptr);
    PluginDestroy(&r); // no instance: the string stays with the record
    PlatformFree(r.text);
    r.text = nullptr;

    // No worker could be started: the instance lives, its Destroy does not
    // wait for a thread that never ran, and the next Init starts one.
    NativeFailNextWorkerStart();
    PluginInit(&r);
    EXPECT_EQ(g_instance_count.load(), 1);
    EXPECT_FALSE(NativeWorkerRunning());
    PluginTranslate(&r, u"lost", 4);
    EXPECT_EQ(IntakeLengthForTest(), 4);
    PluginDestroy(&r);
    EXPECT_EQ(g_instance_count.load(), 0);
    EXPECT_EQ(IntakeLengthForTest(), 0)
        << "the last Destroy empties the input buffer, with no worker to drain it";

    PluginInit(&r);
    EXPECT_TRUE(NativeWorkerRunning());
    PluginDestroy(&r);
}

TEST_F(Lifecycle, FailedResultAllocationLeavesNull)
{
    TransRecord r = {};
    PluginInit(&r);
    NativeFailAllocationAfter(0);
    PluginTranslate(&r, u"", 0);
    NativeFailAllocationAfter(-1);
    EXPECT_EQ(r.text, nullptr);
    EXPECT_EQ(r.length, 0);
    PluginTranslate(&r, u"", 0);
    EXPECT_NE(r.text, nullptr);
    PluginDestroy(&r);
}

} // namespace
