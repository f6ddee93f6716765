// The longest text nubrik works on, which the worker, the cleanup, the
// rules and the tools all size their buffers to.
#ifndef NUBRIK_TEXT_LIMITS_H
#define NUBRIK_TEXT_LIMITS_H

// The worker's accumulator, 1600 units: at most 1599 units of gathered text
// and the NUL behind them. The cleanup reads no further than that.
enum { kAccumulatorCapacity = 1600 };

#endif
