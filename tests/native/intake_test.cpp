// The input buffer: Append's bounds and Take.
#include <gtest/gtest.h>

#include "pipeline/intake.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "test_util.h"

namespace {

// Exercises the shared input buffer through its append, take and reset calls, with the tests' own
// accessors reading length and contents. The fixture creates the lock before the first reset and
// deletes it after the last, so each test starts with an empty buffer. The tests cover the
// capacity limit, a lock-free path for empty pieces, and the handover of text as a separately
// allocated chunk, including when that allocation fails.
class Intake : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlatformIntakeLockCreate();
        IntakeReset();
    }
    void TearDown() override
    {
        // Turns off any failure a test left armed, so it cannot hit an allocation in a later test.
        NativeFailAllocationAfter(-1);
        IntakeReset();
        PlatformIntakeLockDelete();
    }
    static std::u16string Buffer() { return IntakeUnitsForTest(); }
};

TEST_F(Intake, AppendKeepsWithinBounds)
{
    struct Case {
        const char *what;
        size_t before;        // units already in the buffer ('x' each)
        std::u16string piece; // the piece as the host passes it
        int32_t count;
        size_t expect_length; // buffer length afterwards
    };
    // The explicit length of 5 keeps the units after the NUL; built from the pointer alone, the
    // string would end at "ab".
    const std::u16string ab_nul_cd(u"ab\0cd", 5);
    const Case cases[] = {
        {"count 0 appends nothing", 3, u"abc", 0, 3},
        {"negative count appends nothing", 3, u"abc", -5, 3},
        {"count shorter than the text", 0, u"abc", 2, 2},
        {"count longer than the text stops at its NUL", 0, u"abc", 1000, 3},
        {"embedded NUL ends the piece", 0, ab_nul_cd, 5, 2},
        {"799 units fit", 0, std::u16string(799, u'p'), 799, 799},
        {"800 units empty the buffer", 0, std::u16string(800, u'p'), 800, 0},
        {"500 + 299 fit", 500, std::u16string(299, u'p'), 299, 799},
        {"500 + 300 empty the buffer, old text too", 500, std::u16string(300, u'p'), 300, 0},
        {"thousands of units", 10, std::u16string(5000, u'p'), 5000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IntakeReset();
        std::u16string before(c.before, u'x');
        IntakeAppend(before.c_str(), int32_t(before.size()));
        ASSERT_EQ(IntakeLengthForTest(), int32_t(c.before));

        IntakeAppend(c.piece.c_str(), c.count);

        std::u16string expect;
        // A row expecting 0 means the buffer was emptied, old text included. Otherwise the old
        // text stays and the piece fills the rest: 799 - 500 gives 299 added units.
        if (c.expect_length != 0) {
            expect = before;
            std::u16string added(c.piece.c_str()); // up to the first NUL
            expect += added.substr(0, c.expect_length - c.before);
        }
        EXPECT_EQ(IntakeLengthForTest(), int32_t(c.expect_length));
        EXPECT_EQ(Buffer(), expect) << "buffer holds " << Show(Buffer());
    }
}

TEST_F(Intake, AppendWithNoUnitsNeverTakesTheLock)
{
    // The native lock aborts when used while it does not exist.
    PlatformIntakeLockDelete();
    IntakeAppend(u"abc", 0);
    IntakeAppend(u"abc", -1);
    // Needed again before TearDown, which resets the buffer and deletes the lock.
    PlatformIntakeLockCreate();
    EXPECT_EQ(IntakeLengthForTest(), 0);
}

TEST_F(Intake, TakeHandsOverTheWholeBuffer)
{
    EXPECT_EQ(IntakeTake(), nullptr) << "an empty buffer gives no chunk";
    EXPECT_EQ(IntakeLengthForTest(), 0);

    IntakeAppend(u"ab", 2);
    char16_t *chunk = IntakeTake();
    ASSERT_NE(chunk, nullptr);
    // Comparing five units covers the CR LF put in front, the text and the closing NUL.
    EXPECT_EQ(std::u16string(chunk, 5), std::u16string(u"\r\nab\0", 5));
    // The chunk belongs to the caller, who releases it with PlatformFree.
    PlatformFree(chunk);
    EXPECT_EQ(IntakeLengthForTest(), 0);
    EXPECT_EQ(IntakeUnitsForTest()[0], 0);

    std::u16string full(799, u'q');
    IntakeAppend(full.c_str(), 799);
    chunk = IntakeTake();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(std::u16string(chunk), u"\r\n" + full);
    PlatformFree(chunk);
}

TEST_F(Intake, FailedChunkAllocationKeepsTheText)
{
    IntakeAppend(u"keep me", 7);
    // With 0 the very next allocation fails, and only that one: the second Take below succeeds
    // without disarming it.
    NativeFailAllocationAfter(0);
    EXPECT_EQ(IntakeTake(), nullptr);
    EXPECT_EQ(Buffer(), u"keep me");

    char16_t *chunk = IntakeTake();
    ASSERT_NE(chunk, nullptr) << "the next Take delivers it";
    EXPECT_EQ(std::u16string(chunk), u"\r\nkeep me");
    PlatformFree(chunk);
}

} // namespace
