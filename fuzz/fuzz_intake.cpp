// Sequences of Append, Take and worker cycles, with counts of any size and
// sign, pieces of any units (NUL included), and failed chunk allocations.
// After every step the input buffer, the accumulator and the clipboard are
// compared with a model of the rules, and the buffer's invariants checked:
// length 0..799, no NUL inside, a NUL at the length.
//
// Pieces live in heap blocks of exactly their size, so that a read past
// count, or past the NUL of a piece shorter than count, is caught.
#include <cstdint>
#include <cstring>
#include <limits>

#include "config/config.h"
#include "fuzz/fuzz_support.h"
#include "pipeline/intake.h"
#include "pipeline/worker.h"
#include "platform/native.h"
#include "platform/platform.h"

namespace {

struct Model {
    std::u16string buffer;      // the input buffer's text
    std::u16string accumulator; // the accumulator's text
    int32_t recorded;           // the recorded length
    bool fail_allocation;       // the next allocation fails
    std::vector<std::u16string> clipboard;
};

int32_t PickCount(FuzzBytes *in, int32_t length)
{
    static const int32_t kEdges[] = {0,
                                     -1,
                                     std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max(),
                                     798,
                                     799,
                                     800,
                                     801,
                                     1599,
                                     1600};
    switch (FuzzByte(in) % 4) {
    case 0:
        return FuzzByte(in);
    case 1:
        return FuzzWord(in);
    case 2:
        return kEdges[FuzzByte(in) % (sizeof kEdges / sizeof kEdges[0])];
    default:
        return length;
    }
}

void ModelAppend(Model *m, const std::u16string &piece, int32_t count)
{
    if (count <= 0)
        return;
    std::u16string added;
    for (int32_t i = 0; i < count && size_t(i) < piece.size() && piece[size_t(i)] != 0; i++)
        added += piece[size_t(i)];
    if (m->buffer.size() + added.size() >= 800)
        m->buffer.clear();
    else
        m->buffer += added;
}

// Take in the model: the chunk, or false when the buffer is empty or the
// allocation fails (the text then stays).
bool ModelTake(Model *m, std::u16string *chunk)
{
    if (m->buffer.empty())
        return false;
    if (m->fail_allocation) {
        m->fail_allocation = false;
        return false;
    }
    *chunk = u"\r\n" + m->buffer;
    m->buffer.clear();
    return true;
}

void ModelCycle(Model *m)
{
    int32_t previous = m->recorded;
    std::u16string chunk;
    if (ModelTake(m, &chunk) && chunk.size() + size_t(m->recorded) < 1600)
        m->accumulator += chunk;
    m->recorded = int32_t(m->accumulator.size());
    if (m->recorded == previous && m->recorded != 0) {
        std::u16string output;
        if (RefCleanup(m->accumulator, {}, &output))
            m->clipboard.push_back(output);
        m->accumulator.clear();
        m->recorded = 0;
    }
}

void Check(const Model &m, int step)
{
    int32_t length = IntakeLengthForTest();
    const char16_t *units = IntakeUnitsForTest();
    FUZZ_CHECK(length >= 0 && length <= 799, "step %d: buffer length %d", step, int(length));
    FUZZ_CHECK(units[length] == 0, "step %d: no NUL at the buffer's length", step);
    for (int32_t i = 0; i < length; i++)
        FUZZ_CHECK(units[i] != 0, "step %d: NUL at %d inside the buffer", step, int(i));
    std::u16string buffer(units, size_t(length));
    FUZZ_CHECK(buffer == m.buffer, "step %d: buffer %s, model %s", step, FuzzShow(buffer).c_str(),
               FuzzShow(m.buffer).c_str());

    const char16_t *accumulator = WorkerAccumulatorForTest();
    size_t n = 0;
    while (n < kAccumulatorCapacity && accumulator[n] != 0)
        n++;
    FUZZ_CHECK(n < kAccumulatorCapacity, "step %d: accumulator without a NUL", step);
    std::u16string text(accumulator, n);
    FUZZ_CHECK(text == m.accumulator, "step %d: accumulator %s, model %s", step,
               FuzzShow(text).c_str(), FuzzShow(m.accumulator).c_str());
    FUZZ_CHECK(WorkerRecordedLengthForTest() == m.recorded, "step %d: recorded %d, model %d", step,
               int(WorkerRecordedLengthForTest()), int(m.recorded));

    FUZZ_CHECK(NativeClipboardCount() == m.clipboard.size(),
               "step %d: %zu clipboard texts, model %zu", step, NativeClipboardCount(),
               m.clipboard.size());
    if (!m.clipboard.empty()) {
        std::u16string last = NativeClipboardAt(m.clipboard.size() - 1);
        FUZZ_CHECK(last == m.clipboard.back(), "step %d: clipboard %s, model %s", step,
                   FuzzShow(last).c_str(), FuzzShow(m.clipboard.back()).c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    PlatformIntakeLockCreate();
    StripListLoadFrom(nullptr, nullptr, nullptr); // an empty, loaded list: no file is read
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzBytes in = {data, size, 0};
    Model m = {};
    IntakeReset();
    WorkerResetAccumulator();
    NativeClipboardReset();
    NativeFailAllocationAfter(-1);

    for (int step = 0; FuzzMore(&in) && step < 4000; step++) {
        switch (FuzzByte(&in) % 8) {
        case 0:
        case 1:
        case 2: {
            // A piece of length units: a short pattern repeated, so that
            // long pieces cost few input bytes.
            size_t length = FuzzWord(&in) % 1100;
            size_t period = 1 + FuzzByte(&in) % 8;
            std::u16string pattern;
            for (size_t i = 0; i < period; i++)
                pattern += FuzzUnit(&in);
            std::u16string piece;
            for (size_t i = 0; i < length; i++)
                piece += pattern[i % period];
            int32_t count = PickCount(&in, int32_t(length));
            // A host's piece ends in a NUL when count goes past its units;
            // otherwise nothing stands behind the count.
            size_t block = size_t(count) > length ? length + 1 : length;
            if (count <= 0)
                block = length;
            char16_t *units = new char16_t[block == 0 ? 1 : block];
            if (length > 0)
                std::memcpy(units, piece.data(), length * sizeof(char16_t));
            if (block > length)
                units[length] = 0;
            IntakeAppend(block == 0 ? units + 1 : units, count); // units + 1: nothing readable
            delete[] units;
            ModelAppend(&m, piece, count);
            break;
        }
        case 3: {
            char16_t *chunk = IntakeTake();
            std::u16string expected;
            bool took = ModelTake(&m, &expected);
            FUZZ_CHECK((chunk != nullptr) == took, "step %d: Take gave %s", step,
                       chunk ? "a chunk" : "nothing");
            if (chunk != nullptr) {
                std::u16string got(chunk);
                FUZZ_CHECK(got == expected, "step %d: chunk %s, model %s", step,
                           FuzzShow(got).c_str(), FuzzShow(expected).c_str());
                PlatformFree(chunk);
            }
            break;
        }
        case 4:
        case 5:
            WorkerCycle();
            ModelCycle(&m);
            break;
        case 6:
            // Only Take allocates here, and only with text in the buffer:
            // the failure waits for such a Take.
            NativeFailAllocationAfter(0);
            m.fail_allocation = true;
            break;
        default:
            // What the last Destroy and the next first Init do to the state.
            IntakeReset();
            WorkerResetAccumulator();
            m.buffer.clear();
            m.accumulator.clear();
            m.recorded = 0;
            break;
        }
        Check(m, step);
    }
    NativeFailAllocationAfter(-1);
    return 0;
}
