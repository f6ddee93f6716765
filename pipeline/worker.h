// The worker: gathers the taken chunks in its accumulator and hands the text
// to the cleanup once a whole cycle has passed without anything new.
#ifndef NUBRIK_WORKER_H
#define NUBRIK_WORKER_H

#include <atomic>
#include <cstdint>

#include "text/limits.h"

// Empties the accumulator and its recorded length. Only while no worker runs.
void WorkerResetAccumulator();

// One cycle without its sleep: reload the strip list when it was cleared,
// take the input buffer, grow the accumulator, and clean up settled text.
void WorkerCycle();

// The worker thread's function: cycles and sleeps until it is told to stop.
// Returns at once, without a cycle, when the stop came before it began.
void WorkerMain(void *unused);

// Starts the worker thread; false when no thread could be started.
bool WorkerStart();

// Tells the worker to stop and waits, without time limit, until it has
// ended: a sleep under way ends at once, a cycle under way (a clipboard
// write included) is finished, and no further cycle begins. Does nothing
// when no worker was started.
void WorkerStop();

#ifdef NUBRIK_TEST_ACCESSORS
// For tests: the accumulator's text and recorded length.
const char16_t *WorkerAccumulatorForTest();
int32_t WorkerRecordedLengthForTest();
#endif

#endif
