#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarnvel {

// Receives each finished trace line, newline included.
using TraceSink = std::function<void(std::string_view line)>;

// The ten fields of a trace line, in output order.
struct TraceFields {
  std::uint64_t frame = 0;
  double motion_score = 0.0;
  double effective_threshold = 0.0;  // the effective motion threshold; infinite for a reset frame
  double global_hist_diff = 0.0;
  double regional_hist_diff = 0.0;
  double median_region_diff = 0.0;
  std::uint64_t intra_blocks = 0;
  std::uint64_t block_count = 0;
  std::uint64_t inter_cost = 0;
  bool decision = false;
};

// "57,inf,inf,1.000000,1.000000,1.000000,0,0,0,1\n"
std::string format_trace_line(const TraceFields& fields);

// Hands the formatted line to `sink`, or, when that is empty, writes it to standard error in one
// call so that lines from different writers never interleave. A failed write is ignored: the
// trace is a diagnostic and must not change the detection.
void emit_trace_line(const TraceSink& sink, const TraceFields& fields);

}  // namespace tarnvel
