/*
 * Narrows a run to the positions worth cutting at and turns them into frame numbers.
 * find_candidates keeps what is_excluded lets through and is_candidate accepts; group_keyframes
 * then chains close candidates and takes one frame per chain from choose_representative.
 * fallback_keyframes stands apart: it looks at single records and needs no RunEvidence.
 */
#include <compare>

#include "postprocess/postprocess.h"

namespace tarnvel {
namespace {

constexpr double kFallbackGlobalDiff = 0.1;

// These two are neighbours on purpose of the raw cut rules in is_excluded: 6 or more active
// positions is busy, 5 or fewer is quiet, so every raw cut meets one rule. Move them together.
constexpr std::uint64_t kBusyActive = 6;
constexpr std::uint64_t kQuietActive = 5;
constexpr std::uint64_t kVeryBusyActive = 20;
constexpr double kBusyCutMaxGlobalDiff = 0.3;
constexpr double kBusyCutMaxMotion = 120.0;
constexpr double kBusyNonCutMaxMotion = 90.0;
constexpr double kBusyNonCutMinChange = 0.2;

constexpr double kScorePeakMinChange = 0.1;
constexpr double kScorePeakMinMotion = 70.0;
constexpr double kRegionalPeakMaxGlobalDiff = 0.05;
constexpr double kRegionalPeakMinRegional = 0.22;

constexpr std::uint64_t kGroupDistance = 12;

// Raw cuts inside busy stretches, repeated raw cuts and ordinary frames in busy stretches are
// noise rather than scene changes.
bool is_excluded(const RunEvidence& evidence, Position i) {
  const FrameRecord& record = evidence.records[i];
  const std::uint64_t active = active_count(evidence, i);
  if (record.decision) {
    // A strong cut gets past both raw cut tests, because is_strong_cut demands at least 6 active
    // positions and motion of at least 120. Changing a limit on either side can end that.
    if (active >= kBusyActive && record.global_hist_diff < kBusyCutMaxGlobalDiff &&
        record.motion_score < kBusyCutMaxMotion) {
      return true;
    }
    // With raw cuts at positions 7, 8 and 9 of a quiet stretch, 8 and 9 are dropped and 7 stays.
    return active <= kQuietActive && i > 0 && evidence.records[i - 1].decision;
  }
  // With 6 to 19 active positions a frame is dropped for low motion and low change together; from
  // 20 on, low motion is enough.
  return active >= kBusyActive && record.motion_score < kBusyNonCutMaxMotion &&
         (active >= kVeryBusyActive || evidence.change_score[i] < kBusyNonCutMinChange);
}

bool is_candidate(const RunEvidence& evidence, Position i) {
  const FrameRecord& record = evidence.records[i];
  const bool score_peak = evidence.change_score[i] >= kScorePeakMinChange &&
                          record.motion_score >= kScorePeakMinMotion &&
                          is_local_peak(evidence.change_score, i);
  const bool regional_peak = record.global_hist_diff <= kRegionalPeakMaxGlobalDiff &&
                             record.regional_hist_diff >= kRegionalPeakMinRegional &&
                             is_local_peak(evidence.regional_values, i);
  // A strong cut needs no peak, so two adjacent ones can both become candidates.
  return score_peak || regional_peak || is_strong_cut(evidence, i);
}

// Distance forward from `earlier` to `later`; frames in a run only grow, so a backwards step
// counts as no distance instead of wrapping around.
std::uint64_t frames_between(std::uint64_t earlier, std::uint64_t later) {
  return later > earlier ? later - earlier : 0;
}

}  // namespace

std::vector<std::uint64_t> fallback_keyframes(std::span<const FrameRecord> records) {
  std::vector<std::uint64_t> frames{0};
  for (const FrameRecord& record : records) {
    if (record.decision || record.global_hist_diff >= kFallbackGlobalDiff) {
      frames.push_back(record.frame);
    }
  }
  return frames;
}

std::vector<Position> find_candidates(const RunEvidence& evidence) {
  std::vector<Position> candidates;
  for (Position i = 0; i < evidence.records.size(); ++i) {
    if (!is_excluded(evidence, i) && is_candidate(evidence, i)) candidates.push_back(i);
  }
  return candidates;
}

std::optional<Position> choose_representative(const RunEvidence& evidence,
                                              std::span<const Position> positions) {
  std::optional<Position> strongest;
  for (Position p : positions) {
    if (is_strong_cut(evidence, p) &&
        (!strongest || evidence.records[p].frame < evidence.records[*strongest].frame)) {
      strongest = p;
    }
  }
  if (strongest) return strongest;

  std::optional<Position> best;
  for (Position p : positions) {
    // >= keeps the later member on a tie.
    if (!best || std::strong_order(evidence.change_score[p], evidence.change_score[*best]) >= 0) {
      best = p;
    }
  }
  return best;
}

std::vector<std::uint64_t> group_keyframes(const RunEvidence& evidence,
                                           std::span<const Position> candidates) {
  std::vector<std::uint64_t> keyframes{0};
  std::size_t group_begin = 0;
  // Distance is measured to the previous candidate, not to the group's start: frames 10, 20, 30
  // and 50 give the groups {10, 20, 30} and {50}. The extra round at k == candidates.size() closes
  // the last group and must be tested first, as candidates[k] does not exist then.
  for (std::size_t k = 1; k <= candidates.size(); ++k) {
    const bool closes = k == candidates.size() ||
                        frames_between(evidence.records[candidates[k - 1]].frame,
                                       evidence.records[candidates[k]].frame) >= kGroupDistance;
    if (!closes) continue;
    const auto group = candidates.subspan(group_begin, k - group_begin);
    keyframes.push_back(evidence.records[*choose_representative(evidence, group)].frame);
    group_begin = k;
  }
  return keyframes;
}

}  // namespace tarnvel
