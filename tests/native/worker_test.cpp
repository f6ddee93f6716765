// The worker cycle: how chunks grow the accumulator and when text settles.
#include <gtest/gtest.h>

#include "pipeline/intake.h"
#include "pipeline/worker.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "test_util.h"

namespace {

class Worker : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlatformIntakeLockCreate();
        IntakeReset();
        WorkerResetAccumulator();
        StripListLoadFrom(nullptr, nullptr); // an empty, loaded list
        NativeClipboardReset();
    }
    void TearDown() override
    {
        IntakeReset();
        WorkerResetAccumulator();
        PlatformIntakeLockDelete();
        NativeClipboardReset();
    }
    static void Hand(const std::u16string &piece)
    {
        IntakeAppend(piece.c_str(), int32_t(piece.size()));
    }
    static std::u16string Accumulator() { return WorkerAccumulatorForTest(); }
};

TEST_F(Worker, SinglePieceSettlesOneCycleAfterItWasTaken)
{
    Hand(u"Hi");
    WorkerCycle();
    EXPECT_EQ(Accumulator(), u"\r\nHi");
    EXPECT_EQ(WorkerRecordedLengthForTest(), 4);
    EXPECT_EQ(NativeClipboardCount(), 0u) << "nothing settles in the cycle that took the piece";

    WorkerCycle();
    ASSERT_EQ(NativeClipboardCount(), 1u);
    EXPECT_EQ(NativeClipboardAt(0), u"Hi");
    EXPECT_EQ(Accumulator(), u"");
    EXPECT_EQ(WorkerRecordedLengthForTest(), 0);

    WorkerCycle();
    EXPECT_EQ(NativeClipboardCount(), 1u) << "an empty accumulator is never handed on";
}

TEST_F(Worker, PiecesJoinWithinACycleAndAreSeparatedAcrossCycles)
{
    Hand(u"A");
    Hand(u"B");
    WorkerCycle();
    EXPECT_EQ(Accumulator(), u"\r\nAB");

    WorkerResetAccumulator();
    Hand(u"A");
    WorkerCycle();
    Hand(u"B");
    WorkerCycle();
    EXPECT_EQ(Accumulator(), u"\r\nA\r\nB");
    EXPECT_EQ(NativeClipboardCount(), 0u);
    WorkerCycle();
    ASSERT_EQ(NativeClipboardCount(), 1u);
    EXPECT_EQ(NativeClipboardAt(0), u"A\r\nB");
}

TEST_F(Worker, AccumulatorKeepsBelow1600Units)
{
    struct Case {
        const char *what;
        size_t last_piece;    // units of the third piece (its chunk has 2 more)
        size_t expect_handed; // units of the text handed to the cleanup
        bool expect_settled_now;
    };
    const Case cases[] = {
        {"a chunk of 600 on 1000 units is dropped, the 1000 settle at once", 598, 1000, true},
        {"a chunk of 599 on 1000 units fits: 1599", 597, 1599, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkerResetAccumulator();
        NativeClipboardReset();
        Hand(std::u16string(798, u'a')); // chunk of 800
        WorkerCycle();
        Hand(std::u16string(198, u'b')); // chunk of 200: 1000 in all
        WorkerCycle();
        ASSERT_EQ(WorkerRecordedLengthForTest(), 1000);

        Hand(std::u16string(c.last_piece, u'c'));
        WorkerCycle();
        if (!c.expect_settled_now) {
            EXPECT_EQ(NativeClipboardCount(), 0u);
            EXPECT_EQ(WorkerRecordedLengthForTest(), 1599);
            WorkerCycle();
        }
        ASSERT_EQ(NativeClipboardCount(), 1u);
        // The cleanup drops the leading CR LF of the first chunk.
        EXPECT_EQ(NativeClipboardAt(0).size(), c.expect_handed - 2);
        EXPECT_EQ(WorkerRecordedLengthForTest(), 0);
    }
}

TEST_F(Worker, WorkedExampleReachesTheClipboard)
{
    Hand(u"\u300CHello\u300D");
    WorkerCycle();
    EXPECT_EQ(WorkerRecordedLengthForTest(), 9);
    WorkerCycle();
    ASSERT_EQ(NativeClipboardCount(), 1u);
    EXPECT_EQ(NativeClipboardAt(0), u"Hello\r\n");
}

TEST_F(Worker, ThreadFunctionReturnsAtOnceWithNoInstance)
{
    // The instance count is 0 here; WorkerMain must not run a cycle.
    Hand(u"x");
    WorkerMain(nullptr);
    EXPECT_EQ(IntakeLengthForTest(), 1) << "no Take happened";
}

} // namespace
