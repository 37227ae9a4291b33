#pragma once

// The process-wide work-stealing pool that runs the grouped motion search of large pictures.
// It is created on first use with one worker per logical processor (the pool library's own
// environment setting may change that), and it survives fork(): before a fork the pool is
// shut down so that parent and child each re-create it on their next use.

#include <cstddef>
#include <functional>

#include "simd_metrics/frame_metrics.h"

namespace tarnvel::detail {

// Logical processors reported by the system; 1 when it cannot tell.
unsigned logical_processor_count();

// Sum of measure_row(i) for i = 0 .. row_count - 1, with the rows spread over the pool and the
// calling thread waiting until all are done. Falls back to the calling thread alone in a
// forked child whose pool could not be shut down cleanly before the fork.
MotionSums sum_rows_on_pool(std::size_t row_count,
                            const std::function<MotionSums(std::size_t)>& measure_row);

}  // namespace tarnvel::detail
