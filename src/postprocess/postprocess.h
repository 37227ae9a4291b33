#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "detector/frame_record.h"

namespace tarnvel {

// Turns the detector's records of a whole run into the final cut list: ascending, without
// duplicates, always starting with 0.
std::vector<std::uint64_t> select_keyframes(std::span<const FrameRecord> records);

// Positions index the record list (record i describes frame i + 1 in a real run).
using Position = std::size_t;

// Per-position working data shared by candidate selection, grouping and gap filling. Borrows
// the records, which must outlive it.
struct RunEvidence {
  std::span<const FrameRecord> records;
  std::vector<double> change_score;          // global_hist_diff + 0.1 * median_region_diff
  std::vector<double> regional_values;       // regional_hist_diff
  std::vector<std::uint64_t> active_prefix;  // records.size() + 1 running counts of active scores
};

RunEvidence gather_evidence(std::span<const FrameRecord> records);

// Number of positions within 12 of `position` (clipped to the run) whose change score is active.
std::uint64_t active_count(const RunEvidence& evidence, Position position);

// A raw cut with real motion in a busy stretch whose histogram barely moved.
bool is_strong_cut(const RunEvidence& evidence, Position position);

// True when neither neighbour of `position` reaches values[position]; NaN never reaches.
bool is_local_peak(std::span<const double> values, Position position);

// One member of `positions`: the earliest strong cut, else the highest change score (the last
// one on a tie). Nothing only for an empty list.
std::optional<Position> choose_representative(const RunEvidence& evidence,
                                              std::span<const Position> positions);

// [0] plus every raw cut and every frame whose global histogram moved by 0.1 or more.
std::vector<std::uint64_t> fallback_keyframes(std::span<const FrameRecord> records);

// Positions that survive the exclusions and pass a peak or strong-cut rule, ascending.
std::vector<Position> find_candidates(const RunEvidence& evidence);

// [0] followed by one representative frame per group of candidates closer than 12 frames to
// their predecessor.
std::vector<std::uint64_t> group_keyframes(const RunEvidence& evidence,
                                           std::span<const Position> candidates);

// Frames added inside long gaps between neighbouring keyframes, in gap order.
std::vector<std::uint64_t> fill_gaps(const RunEvidence& evidence,
                                     std::span<const Position> candidates,
                                     std::span<const std::uint64_t> keyframes);

}  // namespace tarnvel
