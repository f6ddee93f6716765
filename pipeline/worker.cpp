// The worker cycle. The accumulator is the worker's alone while it runs; the
// first Init empties it before the worker starts.
#include "pipeline/worker.h"

#include "config/config.h"
#include "config/interval.h"
#include "pipeline/cleanup.h"
#include "pipeline/intake.h"
#include "platform/platform.h"

// The value a first Init sets, so that the settings dialog opened before
// any Init shows it too.

static char16_t g_accumulator[kAccumulatorCapacity]; // text and its NUL
static int32_t g_recorded_length;                    // length at the end of the previous cycle

static int32_t UnitCount(const char16_t *text, int32_t capacity)
{
    int32_t n = 0;
    while (n < capacity && text[n] != 0)
        n++;
    return n;
}

void WorkerResetAccumulator()
{
    g_accumulator[0] = 0;
    g_recorded_length = 0;
}

void WorkerCycle()
{
    if (!StripListLoaded())
        StripListLoad();

    int32_t previous_length = g_recorded_length;

    char16_t *chunk = IntakeTake();
    if (chunk != nullptr) {
        int32_t chunk_length = UnitCount(chunk, kInputCapacity + 2);
        if (chunk_length + g_recorded_length < kAccumulatorCapacity) {
            for (int32_t i = 0; i <= chunk_length; i++) // the NUL too
                g_accumulator[g_recorded_length + i] = chunk[i];
        }
        PlatformFree(chunk);
    }

    g_recorded_length = UnitCount(g_accumulator, kAccumulatorCapacity);

    if (g_recorded_length == previous_length && g_recorded_length != 0) {
        Cleanup(g_accumulator);
        WorkerResetAccumulator();
    }
}

void WorkerMain(void *)
{
    if (PlatformWorkerStopping())
        return;
    for (;;) {
        WorkerCycle();
        // The interval is read afresh for every sleep; the stop signal ends
        // the sleep early, so a stop waits for at most the cycle under way.
        if (PlatformWorkerWait(g_wait_interval.load()))
            return;
    }
}

bool WorkerStart() { return PlatformWorkerStart(WorkerMain); }

void WorkerStop()
{
    PlatformWorkerSignalStop();
    PlatformWorkerJoin();
}

#ifdef NUBRIK_TEST_ACCESSORS
const char16_t *WorkerAccumulatorForTest() { return g_accumulator; }
int32_t WorkerRecordedLengthForTest() { return g_recorded_length; }
#endif
