/*
 * Runs the whole selection: evidence, candidates, grouped cuts, then gap frames, with the simple
 * fallback list returned when the run is short or yields no candidate.
 */
#include <algorithm>

#include "postprocess/postprocess.h"

namespace tarnvel {
namespace {

// Below this many records the run is too short for neighbourhood statistics.
constexpr std::size_t kMinRecordsForAnalysis = 24;

}  // namespace

std::vector<std::uint64_t> select_keyframes(std::span<const FrameRecord> records) {
  std::vector<std::uint64_t> fallback = fallback_keyframes(records);
  if (records.size() < kMinRecordsForAnalysis) return fallback;

  const RunEvidence evidence = gather_evidence(records);
  const std::vector<Position> candidates = find_candidates(evidence);
  if (candidates.empty()) return fallback;

  std::vector<std::uint64_t> cuts = group_keyframes(evidence, candidates);
  const std::vector<std::uint64_t> extra = fill_gaps(evidence, candidates, cuts);
  cuts.insert(cuts.end(), extra.begin(), extra.end());
  // Gap frames were appended behind the cuts, and unique only removes adjacent duplicates, so the
  // sort must come first.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

}  // namespace tarnvel
