// Sizes that more than one stage of the pipeline works to.
#ifndef NUBRIK_LIMITS_H
#define NUBRIK_LIMITS_H

// The worker's accumulator, 1600 units: at most 1599 units of gathered text
// and the NUL behind them. The cleanup reads no further than that.
enum { kAccumulatorCapacity = 1600 };

#endif
