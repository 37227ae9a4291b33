#pragma once

#include "detector/detector.h"

namespace tarnvel {

// Hands the formatted line to the state's sink, or writes it to standard error in one call so
// that lines from different writers never interleave. A failed write is ignored: the trace is
// a diagnostic and must not change the detection.
void emit_trace_line(const DetectorState& state, const TraceFields& fields);

}  // namespace tarnvel
