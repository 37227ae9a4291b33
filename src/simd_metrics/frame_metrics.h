#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "common/luma_frame.h"
#include "simd_metrics/box_sum_planes.h"
#include "simd_metrics/kernels.h"

namespace tarnvel {

// How one picture differs from its predecessor.
struct FrameMetrics {
  double motion_score = 0.0;  // whole number >= 0, or +inf without a comparable predecessor
  std::uint64_t intra_blocks = 0;
  std::uint64_t block_count = 0;
  std::uint64_t inter_cost = 0;
  std::uint64_t intra_cost = 0;
  double global_hist_diff = 0.0;
  double regional_hist_diff = 0.0;
  double median_region_diff = 0.0;
  double pixel_diff = 0.0;
};

// The values used for a frame that has no comparable predecessor.
inline constexpr FrameMetrics kNoPredecessorMetrics{
    .motion_score = std::numeric_limits<double>::infinity(),
    .intra_blocks = 0,
    .block_count = 0,
    .inter_cost = 0,
    .intra_cost = 0,
    .global_hist_diff = 1.0,
    .regional_hist_diff = 1.0,
    .median_region_diff = 1.0,
    .pixel_diff = 1.0,
};

// Motion totals of part of a picture; combined by saturating component-wise addition.
struct MotionSums {
  std::uint64_t intra_blocks = 0;
  std::uint64_t inter_cost = 0;
  std::uint64_t intra_cost = 0;
  friend bool operator==(const MotionSums&, const MotionSums&) = default;
};

MotionSums combine(const MotionSums& a, const MotionSums& b);

// Read-only description of one frame's motion measurement, shared by all workers: the group
// search over the previous picture (reference) and the current one, and the intra threshold, the
// margin by which a block's best SAD must exceed its deviation to count as an intra block (the
// detector's effective value, raised after a cut; never negative).
struct MotionJob {
  SearchArea groups;  // limits: the picture's width and height less the 32 pixels of a group
  std::int32_t intra_threshold = 0;
};

// How the grouped motion search is scheduled; the passes over whole pictures go with it. Every
// mode gives the same result; the forced modes exist for tests and benchmarks.
enum class MotionScheduling {
  Automatic,        // the pool when there are at least 24 groups of 2x2 blocks to search and
                    // at least two logical processors
  ForceSequential,  // always on the calling thread
  ForceParallel,    // always on the pool (whatever the number of groups) when the picture is
                    // searched by groups
};

// What one thread writes while it measures rows of groups, besides their totals: the groups'
// positions and matches, and the reference's box sums. A slot fills cache lines of its own and
// its buffers lie apart from every other slot's (ScratchVector), so that threads writing to
// their slots never get in each other's way.
struct alignas(detail::kScratchAlignment) RowScratch {
  detail::ScratchVector<std::uint64_t> positions;
  detail::ScratchVector<GroupMatch> matches;
  detail::BoxSumPlanes boxes;
};

// The scratch of measuring pictures, one RowScratch per thread that takes part in a
// measurement (slot 0 the calling thread's, also when it works alone). A run keeps one from
// frame to frame. The calling thread sizes it before any row is handed to the worker pool, so
// an allocation failure is an exception on the calling thread, and the workers allocate nothing.
class MeasureScratch {
 public:
  // At least `slots` slots, each with room for a row (piece) of up to `groups` groups of a
  // picture of width x height searched with `search_range`.
  void prepare(std::size_t slots, std::size_t groups, std::uint64_t width, std::uint64_t height,
               std::int32_t search_range);

  std::size_t slot_count() const { return slots_.size(); }
  RowScratch& slot(std::size_t i) { return slots_[i]; }

 private:
  std::vector<RowScratch> slots_;
};

// True when `current` can be measured against `previous`: same size, same non-zero byte count.
bool is_comparable(const PictureView& previous, const PictureView& current);

// Motion totals of one row of groups, or of consecutive groups of one (row origin gy, column
// origins in order), with the scratch of the thread that measures them (grown when too small).
// Totals of pieces of a row combine into the row's.
MotionSums measure_group_row(const MotionJob& job, std::span<const std::uint64_t> column_origins,
                             std::uint64_t row_origin, RowScratch& scratch);

// Measures `current` against `previous`; requires is_comparable. `intra_threshold` is the
// detector's effective intra threshold, the margin of MotionJob (a negative value counts as 0).
// `scratch` is kept by the caller from picture to picture.
FrameMetrics measure_frame(const PictureView& previous, const PictureHistograms& previous_hist,
                           const PictureView& current, const PictureHistograms& current_hist,
                           std::int32_t search_range, std::int32_t intra_threshold,
                           MeasureScratch& scratch,
                           MotionScheduling scheduling = MotionScheduling::Automatic);

// The same with scratch of its own, made for this one picture.
FrameMetrics measure_frame(const PictureView& previous, const PictureHistograms& previous_hist,
                           const PictureView& current, const PictureHistograms& current_hist,
                           std::int32_t search_range, std::int32_t intra_threshold,
                           MotionScheduling scheduling = MotionScheduling::Automatic);

// A new picture's histograms and its measurement against the previous one.
struct MeasuredFrame {
  FrameMetrics metrics;
  PictureHistograms histograms;
};

// build_histograms of `current` and measure_frame against `previous` in one call, with the same
// results. Where the motion rows go to the pool, the histograms, their differences and the pixel
// difference run there too, as tasks beside the rows; otherwise everything runs on the calling
// thread. Requires is_comparable.
MeasuredFrame measure_new_frame(const PictureView& previous, const PictureHistograms& previous_hist,
                                const PictureView& current, std::int32_t search_range,
                                std::int32_t intra_threshold, MeasureScratch& scratch,
                                MotionScheduling scheduling = MotionScheduling::Automatic);

// The same with scratch of its own, made for this one picture.
MeasuredFrame measure_new_frame(const PictureView& previous, const PictureHistograms& previous_hist,
                                const PictureView& current, std::int32_t search_range,
                                std::int32_t intra_threshold,
                                MotionScheduling scheduling = MotionScheduling::Automatic);

}  // namespace tarnvel
