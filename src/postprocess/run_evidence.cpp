/*
 * Computes the per-position evidence once and answers the neighbourhood questions the selection
 * steps ask about it. gather_evidence must run first; active_count then reads its running counts,
 * and is_strong_cut builds on active_count.
 */
#include <algorithm>

#include "postprocess/postprocess.h"

namespace tarnvel {
namespace {

constexpr double kActiveChangeScore = 0.08;
constexpr double kMedianWeight = 0.1;
constexpr std::size_t kActiveRadius = 12;

constexpr std::uint64_t kStrongCutMinActive = 6;
constexpr double kStrongCutMinMotion = 120.0;
constexpr double kStrongCutMaxGlobalDiff = 0.2;

}  // namespace

RunEvidence gather_evidence(std::span<const FrameRecord> records) {
  RunEvidence evidence;
  evidence.records = records;
  evidence.change_score.reserve(records.size());
  evidence.regional_values.reserve(records.size());
  evidence.active_prefix.reserve(records.size() + 1);
  evidence.active_prefix.push_back(0);
  // active_prefix[i] counts the active scores before position i: scores 0.02, 0.1 and 0.3 give 0,
  // 0, 1, 2. A NaN score is not active.
  for (const FrameRecord& record : records) {
    const double score = record.global_hist_diff + kMedianWeight * record.median_region_diff;
    evidence.change_score.push_back(score);
    evidence.regional_values.push_back(record.regional_hist_diff);
    evidence.active_prefix.push_back(evidence.active_prefix.back() +
                                     (score >= kActiveChangeScore ? 1 : 0));
  }
  return evidence;
}

std::uint64_t active_count(const RunEvidence& evidence, Position position) {
  const std::size_t n = evidence.records.size();
  // The comparison avoids unsigned wrap near the start. Position 20 of 100 covers 8 to 32, itself
  // included; position 3 covers 0 to 15. `position` must be inside the run, which also keeps n - 1
  // from wrapping.
  const std::size_t first = position > kActiveRadius ? position - kActiveRadius : 0;
  const std::size_t last = std::min(position + kActiveRadius, n - 1);
  return evidence.active_prefix[last + 1] - evidence.active_prefix[first];
}

bool is_strong_cut(const RunEvidence& evidence, Position position) {
  const FrameRecord& record = evidence.records[position];
  return record.decision && active_count(evidence, position) >= kStrongCutMinActive &&
         record.motion_score >= kStrongCutMinMotion &&
         record.global_hist_diff <= kStrongCutMaxGlobalDiff;
}

bool is_local_peak(std::span<const double> values, Position position) {
  const double value = values[position];
  // An equal neighbour disqualifies, so a plateau has no peak; a missing neighbour at either end
  // does not.
  if (position > 0 && values[position - 1] >= value) return false;
  if (position + 1 < values.size() && values[position + 1] >= value) return false;
  return true;
}

}  // namespace tarnvel
