/*
 * Adds cuts where two neighbouring keyframes lie far apart although candidates exist between them.
 * For each pair, fill_gaps collects the candidates inside, keeps the eligible ones, and takes one
 * representative for a shorter gap or leaves a longer one to search_segments. Gaps are measured
 * between the keyframes passed in, so an added frame never splits a gap for later rounds, and the
 * stretch after the last keyframe is not searched.
 */
#include <algorithm>
#include <compare>
#include <numeric>

#include "common/saturating.h"
#include "postprocess/postprocess.h"

namespace tarnvel {
namespace {

// Twice kMinDistanceToKeyframe: in a gap of exactly 24 only the frame 12 past prev can be
// eligible.
constexpr std::uint64_t kMinGap = 24;
constexpr std::size_t kMinInside = 4;
constexpr std::uint64_t kMinDistanceToKeyframe = 12;
constexpr double kEligibleMinChange = 0.18;
constexpr double kEligibleMinMotion = 80.0;
constexpr std::uint64_t kGapPerExtraFrame = 26;
constexpr std::uint64_t kSegmentSearchGap = 52;

std::uint64_t frame_of(const RunEvidence& evidence, Position p) {
  return evidence.records[p].frame;
}

// Candidates whose frame lies strictly between prev and next, in candidate order. Frames of a
// real run ascend, which allows a binary search; any other order is filtered member by member.
std::vector<Position> candidates_inside(const RunEvidence& evidence,
                                        std::span<const Position> candidates,
                                        std::span<const std::uint64_t> candidate_frames,
                                        bool frames_ascend, std::uint64_t prev,
                                        std::uint64_t next) {
  if (frames_ascend) {
    // upper_bound skips frames equal to prev and lower_bound stops before those equal to next:
    // with frames 10, 20, 30, 40 and the gap 10 to 40, this leaves 20 and 30. Offsets carry over
    // because candidate_frames runs parallel to candidates.
    const auto begin = std::upper_bound(candidate_frames.begin(), candidate_frames.end(), prev);
    const auto end = std::lower_bound(begin, candidate_frames.end(), next);
    return {candidates.begin() + (begin - candidate_frames.begin()),
            candidates.begin() + (end - candidate_frames.begin())};
  }
  std::vector<Position> inside;
  for (Position p : candidates) {
    const std::uint64_t f = frame_of(evidence, p);
    if (prev < f && f < next) inside.push_back(p);
  }
  return inside;
}

// Spreads up to `wanted` picks over the gap: one per segment first, then the highest change
// scores still free.
std::vector<Position> search_segments(const RunEvidence& evidence,
                                      std::span<const Position> eligible, std::uint64_t prev,
                                      std::uint64_t gap, std::uint64_t wanted) {
  std::vector<bool> taken(eligible.size(), false);
  std::vector<Position> chosen;
  std::vector<Position> segment;
  std::vector<std::size_t> segment_members;  // indices into eligible, parallel to segment
  // One more than the number of segments searched. For gap 80 and wanted 3 the divisor is 4, and
  // the segments span 0 to 20, 20 to 40 and 40 to 60 past prev; later frames can only come in
  // through the second pass.
  const std::uint64_t divisor = wanted + 1;

  for (std::uint64_t k = 0; k < wanted && chosen.size() < eligible.size(); ++k) {
    const std::uint64_t lo = prev + saturating_mul(gap, k) / divisor;
    const std::uint64_t hi = prev + saturating_mul(gap, k + 1) / divisor;
    segment.clear();
    segment_members.clear();
    for (std::size_t j = 0; j < eligible.size(); ++j) {
      const std::uint64_t f = frame_of(evidence, eligible[j]);
      // Both ends are inclusive, so a frame on a shared bound belongs to two segments; `taken`
      // keeps it from being picked twice.
      if (!taken[j] && lo <= f && f <= hi) {
        segment.push_back(eligible[j]);
        segment_members.push_back(j);
      }
    }
    if (segment.empty()) continue;
    // The dereference holds because segment is not empty, and the pick is one of its members, so
    // the find below always hits.
    const Position pick = *choose_representative(evidence, segment);
    const auto at = std::find(segment.begin(), segment.end(), pick) - segment.begin();
    taken[segment_members[at]] = true;
    chosen.push_back(pick);
  }

  // Empty segments leave picks over. The result can still be shorter than `wanted` when eligible
  // runs out, and it is in order of picking, not of frames.
  if (chosen.size() < wanted) {
    std::vector<std::size_t> by_change(eligible.size());
    std::iota(by_change.begin(), by_change.end(), std::size_t{0});
    // Highest change first; equal scores keep their gap order.
    std::sort(by_change.begin(), by_change.end(), [&](std::size_t a, std::size_t b) {
      // A plain > would not be a valid sort order if a score were NaN; the index as tie-break
      // makes the result independent of std::sort being unstable.
      const auto order =
          std::strong_order(evidence.change_score[eligible[a]], evidence.change_score[eligible[b]]);
      return order != 0 ? order > 0 : a < b;
    });
    for (std::size_t j : by_change) {
      if (chosen.size() >= wanted) break;
      if (taken[j]) continue;
      taken[j] = true;
      chosen.push_back(eligible[j]);
    }
  }
  return chosen;
}

}  // namespace

std::vector<std::uint64_t> fill_gaps(const RunEvidence& evidence,
                                     std::span<const Position> candidates,
                                     std::span<const std::uint64_t> keyframes) {
  std::vector<std::uint64_t> candidate_frames;
  candidate_frames.reserve(candidates.size());
  for (Position p : candidates) candidate_frames.push_back(frame_of(evidence, p));
  const bool frames_ascend = std::is_sorted(candidate_frames.begin(), candidate_frames.end());

  std::vector<std::uint64_t> extra;
  for (std::size_t pair = 1; pair < keyframes.size(); ++pair) {
    const std::uint64_t prev = keyframes[pair - 1];
    const std::uint64_t next = keyframes[pair];
    // Testing next <= prev first keeps the unsigned difference from wrapping.
    if (next <= prev || next - prev < kMinGap) continue;
    const std::uint64_t gap = next - prev;

    const std::vector<Position> inside =
        candidates_inside(evidence, candidates, candidate_frames, frames_ascend, prev, next);
    // Counted before the eligibility test: four candidates must lie inside, but one eligible among
    // them is enough.
    if (inside.size() < kMinInside) continue;

    std::vector<Position> eligible;
    for (Position p : inside) {
      const std::uint64_t f = frame_of(evidence, p);
      // Neither subtraction can wrap, since candidates inside lie strictly between prev and next.
      if (f - prev >= kMinDistanceToKeyframe && next - f >= kMinDistanceToKeyframe &&
          evidence.change_score[p] >= kEligibleMinChange &&
          evidence.records[p].motion_score >= kEligibleMinMotion) {
        eligible.push_back(p);
      }
    }
    if (eligible.empty()) continue;

    if (gap < kSegmentSearchGap) {
      extra.push_back(frame_of(evidence, *choose_representative(evidence, eligible)));
      continue;
    }
    // A gap of 52 asks for 2 frames, one of 80 for 3.
    const std::uint64_t wanted = std::max<std::uint64_t>(gap / kGapPerExtraFrame, 1);
    for (Position p : search_segments(evidence, eligible, prev, gap, wanted)) {
      extra.push_back(frame_of(evidence, p));
    }
  }
  return extra;
}

}  // namespace tarnvel
