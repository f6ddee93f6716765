// The worker cycle: how chunks grow the accumulator and when text settles.
#include <gtest/gtest.h>

#include <vector>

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
        StripListLoadFrom(nullptr, nullptr, nullptr); // an empty, loaded list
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

TEST_F(Worker, TextSettlesOneCycleAfterItsLastChunk)
{
    struct Case {
        const char *what;
        std::vector<std::vector<std::u16string>> cycles; // pieces handed before each cycle
        std::u16string expect_accumulator;               // after the last of those cycles
        std::u16string expect_clipboard;                 // one cycle later
    };
    const Case cases[] = {
        {"a single piece", {{u"Hi"}}, u"\r\nHi", u"Hi"},
        {"worked example", {{u"\u300CHello\u300D"}}, u"\r\n\u300CHello\u300D", u"Hello\r\n"},
        {"pieces within one sleep join", {{u"A", u"B"}}, u"\r\nAB", u"AB"},
        {"pieces in two cycles are separated", {{u"A"}, {u"B"}}, u"\r\nA\r\nB", u"A\r\nB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkerResetAccumulator();
        NativeClipboardReset();
        for (const std::vector<std::u16string> &pieces : c.cycles) {
            for (const std::u16string &piece : pieces)
                Hand(piece);
            WorkerCycle();
            EXPECT_EQ(NativeClipboardCount(), 0u) << "nothing settles while chunks come";
        }
        EXPECT_EQ(Accumulator(), c.expect_accumulator) << Show(Accumulator());
        EXPECT_EQ(WorkerRecordedLengthForTest(), int32_t(c.expect_accumulator.size()));

        WorkerCycle();
        ASSERT_EQ(NativeClipboardCount(), 1u) << "the first cycle with no chunk hands it on";
        EXPECT_EQ(NativeClipboardAt(0), c.expect_clipboard) << Show(NativeClipboardAt(0));
        EXPECT_EQ(Accumulator(), u"");
        EXPECT_EQ(WorkerRecordedLengthForTest(), 0);

        WorkerCycle();
        EXPECT_EQ(NativeClipboardCount(), 1u) << "an empty accumulator is never handed on";
    }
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

TEST_F(Worker, ThreadFunctionReturnsAtOnceWithNoInstance)
{
    // The instance count is 0 here; WorkerMain must not run a cycle.
    Hand(u"x");
    WorkerMain(nullptr);
    EXPECT_EQ(IntakeLengthForTest(), 1) << "no Take happened";
}

} // namespace
