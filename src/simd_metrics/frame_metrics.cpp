#include "simd_metrics/frame_metrics.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "common/saturating.h"
#include "simd_metrics/fast_search.h"
#include "simd_metrics/histogram_counting.h"
#include "simd_metrics/index_check.h"
#include "platform/worker_pool.h"

namespace tarnvel {
namespace {

// Below this many groups of 2x2 blocks to search, the pool costs more than it saves.
constexpr std::uint64_t kMinGroupsForPool = 24;

double clamp_unit(double v) {
  return std::min(1.0, std::max(0.0, v));
}

// The weights of the motion statistic, named once. A block's own (intra) cost counts at least
// kMinIntraCost.
constexpr std::uint32_t kMinIntraCost = 300;
// From this deviation on, a block's best match counts half in the inter cost.
constexpr std::uint32_t kTexturedDeviation = 3000;
// A textured block (deviation above kStillMatchDeviation) whose best match is at the zero
// displacement with a SAD below kStillMatchSad adds kStillMatchPenalty to the inter cost.
constexpr std::uint32_t kStillMatchSad = 1000;
constexpr std::uint32_t kStillMatchDeviation = 1000;
constexpr std::uint64_t kStillMatchPenalty = 512;
// Normalisation: the motion score is inter_cost divided by (intra_cost >> kIntraCostShift) +
// kUnitWeight * units, where every searched block (single-block path) or group of four (grouped
// path) adds kUnitsPerStep units to a base of kUnitsPerStep.
constexpr unsigned kIntraCostShift = 7;
constexpr std::uint64_t kUnitWeight = 4;
constexpr std::uint64_t kUnitsPerStep = 10;

// Adds one searched block with best match `match` and intra value `deviation` to `sums`.
void add_block(MotionSums& sums, const BlockMatch& match, std::uint32_t deviation,
               std::uint32_t intra_threshold) {
  const std::uint32_t s = match.sad;
  sums.intra_cost = saturating_add(sums.intra_cost, std::max(deviation, kMinIntraCost));
  if (saturating_add32(deviation, intra_threshold) < s)
    sums.intra_blocks = saturating_add(sums.intra_blocks, 1);
  sums.inter_cost = saturating_add(sums.inter_cost, deviation >= kTexturedDeviation ? s >> 1 : s);
  if (match.dx == 0 && match.dy == 0 && s < kStillMatchSad && deviation > kStillMatchDeviation)
    sums.inter_cost = saturating_add(sums.inter_cost, kStillMatchPenalty);
}

struct MotionStatistic {
  MotionSums sums;
  std::uint64_t block_count = 0;
  std::uint64_t units = 0;
};

MotionStatistic measure_single_blocks(const MotionJob& job, std::uint64_t width,
                                      std::uint64_t height, std::uint64_t blocks_x,
                                      std::uint64_t blocks_y) {
  MotionStatistic m;
  m.units = kUnitsPerStep;
  // A single block's reference area may reach 16 pixels further than a group's.
  SearchArea blocks = job.groups;
  blocks.limit_x = width - 16;
  blocks.limit_y = height - 16;
  for (std::uint64_t by = 1; by + 1 < blocks_y; ++by) {
    for (std::uint64_t bx = 1; bx + 1 < blocks_x; ++bx) {
      const std::uint64_t x0 = 16 * bx, y0 = 16 * by;
      if (x0 + 16 > width || y0 + 16 > height) continue;
      const BlockMatch match = search_block(blocks, x0, y0);
      const std::uint32_t deviation = block_deviation(blocks.current, blocks.stride, x0, y0);
      add_block(m.sums, match, deviation, static_cast<std::uint32_t>(job.intra_threshold));
      m.units = saturating_add(m.units, kUnitsPerStep);
      ++m.block_count;
    }
  }
  return m;
}

// How one frame's motion statistic is computed: skipped, block by block, or by group rows.
struct MotionPlan {
  enum class Path { Skip, SingleBlocks, Groups } path = Path::Skip;
  MotionJob job;
  std::uint64_t width = 0, height = 0, blocks_x = 0, blocks_y = 0;
  std::vector<std::uint64_t> columns, rows;  // group origins (Groups only)
  std::uint64_t groups = 0;
};

MotionPlan plan_motion(const PictureView& previous, const PictureView& current,
                       std::int32_t search_range, std::uint32_t intra_threshold) {
  MotionPlan plan;
  plan.width = current.width;
  plan.height = current.height;
  plan.blocks_x = (plan.width + 15) / 16;
  plan.blocks_y = (plan.height + 15) / 16;
  if (plan.width < 32 || plan.height < 32 ||
      saturating_mul(plan.blocks_x - 2, plan.blocks_y - 2) == 0)
    return plan;
  plan.job = MotionJob{
      .groups =
          SearchArea{
              .reference = previous.bytes,
              .current = current.bytes,
              .stride = plan.width,
              .limit_x = plan.width - 32,
              .limit_y = plan.height - 32,
              .range = search_range,
          },
      .intra_threshold = static_cast<std::int32_t>(intra_threshold),
  };
  if (plan.blocks_x == 3 || plan.blocks_y == 3) {
    plan.path = MotionPlan::Path::SingleBlocks;
    return plan;
  }
  plan.path = MotionPlan::Path::Groups;
  plan.columns = group_origins(plan.blocks_x);
  plan.rows = group_origins(plan.blocks_y);
  plan.groups = saturating_mul(plan.columns.size(), plan.rows.size());
  return plan;
}

bool rows_on_pool(const MotionPlan& plan, MotionScheduling scheduling) {
  if (plan.path != MotionPlan::Path::Groups) return false;
  return scheduling == MotionScheduling::ForceParallel ||
         (scheduling == MotionScheduling::Automatic && plan.groups >= kMinGroupsForPool &&
          detail::pool_thread_count() >= 2);
}

// On the pool a wide row is searched in pieces of at least this many groups, so that the tasks
// are small enough to spread evenly over the workers (a 1920-pixel row has 59 groups: three
// pieces) while each piece stays wide enough for the search's per-row box sums to pay.
constexpr std::size_t kMinGroupsPerPiece = 16;

struct RowPiece {
  std::size_t row = 0, first_column = 0, columns = 0;
};

std::size_t pieces_per_row(const MotionPlan& plan) {
  return std::max<std::size_t>(1, plan.columns.size() / kMinGroupsPerPiece);
}

std::vector<RowPiece> row_pieces(const MotionPlan& plan) {
  const std::size_t per_row = pieces_per_row(plan);
  std::vector<RowPiece> pieces;
  pieces.reserve(plan.rows.size() * per_row);
  for (std::size_t row = 0; row < plan.rows.size(); ++row) {
    for (std::size_t k = 0; k < per_row; ++k) {
      const std::size_t first = plan.columns.size() * k / per_row;
      const std::size_t end = plan.columns.size() * (k + 1) / per_row;
      pieces.push_back(RowPiece{row, first, end - first});
    }
  }
  return pieces;
}

MotionSums measure_piece(const MotionPlan& plan, const RowPiece& piece, RowScratch& scratch) {
  return measure_group_row(plan.job,
                           std::span(plan.columns).subspan(piece.first_column, piece.columns),
                           plan.rows[piece.row], scratch);
}

MotionSums measure_row(const MotionPlan& plan, std::size_t i, RowScratch& scratch) {
  return measure_piece(plan, RowPiece{i, 0, plan.columns.size()}, scratch);
}

// Sizes the scratch for the grouped path before anything runs: on the pool a slot per thread
// that may take part, each for the widest piece (row_pieces splits evenly, so the widest has
// the rounded-up share); on the calling thread one slot for whole rows.
void prepare_scratch(const MotionPlan& plan, bool on_pool, MeasureScratch& scratch) {
  if (plan.path != MotionPlan::Path::Groups) return;
  const std::size_t per_row = on_pool ? pieces_per_row(plan) : 1;
  const std::size_t widest = (plan.columns.size() + per_row - 1) / per_row;
  scratch.prepare(on_pool ? detail::pool_slot_count() : 1, widest, plan.width, plan.height,
                  plan.job.groups.range);
}

// The statistic of the grouped path around the summed rows.
MotionStatistic grouped_statistic(const MotionPlan& plan, const MotionSums& sums) {
  MotionStatistic m;
  m.sums = sums;
  m.units = saturating_add(saturating_mul(kUnitsPerStep, plan.groups), kUnitsPerStep);
  m.block_count = saturating_mul(plan.blocks_x - 2, plan.blocks_y - 2);
  return m;
}

void store_motion(const MotionPlan& plan, const MotionStatistic& m, FrameMetrics& metrics) {
  if (plan.path == MotionPlan::Path::Skip) {
    metrics.motion_score = 0.0;
    return;
  }
  metrics.intra_blocks = m.sums.intra_blocks;
  metrics.block_count = m.block_count;
  metrics.inter_cost = m.sums.inter_cost;
  metrics.intra_cost = m.sums.intra_cost;
  const std::uint64_t divisor =
      saturating_add(m.sums.intra_cost >> kIntraCostShift, saturating_mul(kUnitWeight, m.units));
  metrics.motion_score = static_cast<double>(divisor == 0 ? 0 : m.sums.inter_cost / divisor);
}

// The motion statistic with every row on the calling thread, in ascending order.
void measure_motion_on_caller(const MotionPlan& plan, FrameMetrics& metrics,
                              MeasureScratch& scratch) {
  MotionStatistic m;
  if (plan.path == MotionPlan::Path::SingleBlocks) {
    m = measure_single_blocks(plan.job, plan.width, plan.height, plan.blocks_x, plan.blocks_y);
  } else if (plan.path == MotionPlan::Path::Groups) {
    MotionSums sums;
    for (std::size_t i = 0; i < plan.rows.size(); ++i)
      sums = combine(sums, measure_row(plan, i, scratch.slot(0)));
    m = grouped_statistic(plan, sums);
  }
  store_motion(plan, m, metrics);
}

double median_region_difference(const PictureHistograms& previous,
                                const PictureHistograms& current) {
  std::array<double, 16> values{};
  std::size_t count = 0;
  for (std::size_t r = 0; r < 16; ++r) {
    const auto region = std::span(previous.regional_histogram).subspan(16 * r, 16);
    std::uint64_t population = 0;
    for (const std::uint32_t c : region) population += c;
    if (population == 0) continue;
    const std::uint64_t shared =
        histogram_intersection(region, std::span(current.regional_histogram).subspan(16 * r, 16));
    const double value =
        clamp_unit(1.0 - static_cast<double>(shared) / static_cast<double>(population));
    // Insertion into the sorted prefix.
    std::size_t i = count++;
    for (; i > 0 && values[i - 1] > value; --i) values[i] = values[i - 1];
    values[i] = value;
  }
  if (count == 0) return 0.0;
  if (count % 2 == 1) return values[count / 2];
  return (values[count / 2 - 1] + values[count / 2]) * 0.5;
}

void measure_histogram_differences(const PictureHistograms& previous_hist,
                                   const PictureHistograms& current_hist, std::size_t byte_count,
                                   FrameMetrics& metrics) {
  const double n = static_cast<double>(byte_count);
  const std::uint64_t global_shared =
      histogram_intersection(previous_hist.global_histogram, current_hist.global_histogram);
  const std::uint64_t regional_shared =
      histogram_intersection(previous_hist.regional_histogram, current_hist.regional_histogram);
  metrics.global_hist_diff = clamp_unit(1.0 - static_cast<double>(global_shared) / n);
  metrics.regional_hist_diff = clamp_unit(1.0 - static_cast<double>(regional_shared) / n);
  metrics.median_region_diff = median_region_difference(previous_hist, current_hist);
}

double pixel_difference(const PictureView& previous, const PictureView& current) {
  const std::uint64_t area = saturating_mul(current.width, current.height);
  const std::uint64_t difference = abs_diff_sum(previous.bytes, current.bytes);
  return area == 0
             ? 0.0
             : std::min(1.0, static_cast<double>(difference) / (static_cast<double>(area) * 255.0));
}

// The whole measurement with the motion rows on the pool, and beside them, as tasks of their
// own, the passes over whole pictures: the four region rows of the current histograms (only
// when `histograms` is to be built, else it holds them already) and the pixel difference. They
// start first because each is one long task; every task writes only its own results and its
// thread's slot of `scratch`, and the calling thread combines them. Everything the tasks write
// is allocated here, before the job is posted.
FrameMetrics measure_on_pool(const MotionPlan& plan, const PictureView& previous,
                             const PictureHistograms& previous_hist, const PictureView& current,
                             PictureHistograms& histograms, bool build_current_histograms,
                             MeasureScratch& scratch) {
  const bool count_regions =
      build_current_histograms && detail::has_regions(current.bytes, current.width, current.height);
  const std::size_t histogram_tasks = count_regions ? 4 : 0;
  const std::size_t picture_tasks = histogram_tasks + 1;
  std::array<detail::RegionRowTotals, 4> region_rows;
  const std::vector<RowPiece> pieces = row_pieces(plan);
  std::vector<MotionSums> piece_sums(pieces.size());
  double pixel_diff = 0.0;
  const auto task = [&](std::size_t task, std::size_t slot) {
    if (task < histogram_tasks) {
      region_rows[task] = detail::count_region_row(current.bytes, current.width, current.height,
                                                   static_cast<unsigned>(task));
    } else if (task == histogram_tasks) {
      pixel_diff = pixel_difference(previous, current);
    } else {
      piece_sums[task - picture_tasks] =
          measure_piece(plan, pieces[task - picture_tasks], scratch.slot(slot));
    }
  };
  detail::run_tasks_on_pool(picture_tasks + pieces.size(), scratch.slot_count(), task);
  if (count_regions) {
    histograms = detail::histograms_from_region_rows(current.bytes, current.width, current.height,
                                                     region_rows);
  } else if (build_current_histograms) {
    histograms = build_histograms(current.bytes, current.width, current.height);
  }
  MotionSums sums;
  for (const MotionSums& piece : piece_sums) sums = combine(sums, piece);
  FrameMetrics metrics;
  store_motion(plan, grouped_statistic(plan, sums), metrics);
  measure_histogram_differences(previous_hist, histograms, current.bytes.size(), metrics);
  metrics.pixel_diff = pixel_diff;
  return metrics;
}

FrameMetrics measure_on_caller(const MotionPlan& plan, const PictureView& previous,
                               const PictureHistograms& previous_hist, const PictureView& current,
                               const PictureHistograms& current_hist, MeasureScratch& scratch) {
  FrameMetrics metrics;
  measure_motion_on_caller(plan, metrics, scratch);
  measure_histogram_differences(previous_hist, current_hist, current.bytes.size(), metrics);
  metrics.pixel_diff = pixel_difference(previous, current);
  return metrics;
}

MotionPlan checked_plan(const PictureView& previous, const PictureView& current,
                        std::int32_t search_range, std::int32_t intra_threshold) {
  if (!is_comparable(previous, current))
    programming_error("measure_frame", "pictures are not comparable");
  return plan_motion(previous, current, search_range,
                     static_cast<std::uint32_t>(std::max(intra_threshold, 0)));
}

// Grows `v` to at least `size` elements and returns its first `size`.
template <class T>
std::span<T> first_of(detail::ScratchVector<T>& v, std::size_t size) {
  if (v.size() < size) v.resize(size);
  return std::span(v).first(size);
}

}  // namespace

void MeasureScratch::prepare(std::size_t slots, std::size_t groups, std::uint64_t width,
                             std::uint64_t height, std::int32_t search_range) {
  if (slots_.size() < slots) slots_.resize(slots);
  // The reference rectangle of a row of `groups` groups 32 pixels apart reaches the range
  // beyond both ends, and never past the picture.
  const std::uint64_t reach = 2 * static_cast<std::uint64_t>(std::max(search_range, 0));
  const bool box_sums = detail::stages_for_row(groups) == detail::SearchStages::BoxSums;
  for (RowScratch& slot : slots_) {
    first_of(slot.positions, groups);
    first_of(slot.matches, groups);
    if (box_sums) {
      slot.boxes.reserve(static_cast<std::size_t>(std::min(width, 32 * groups + reach)),
                         static_cast<std::size_t>(std::min(height, 32 + reach)));
    }
  }
}

MotionSums combine(const MotionSums& a, const MotionSums& b) {
  return MotionSums{
      .intra_blocks = saturating_add(a.intra_blocks, b.intra_blocks),
      .inter_cost = saturating_add(a.inter_cost, b.inter_cost),
      .intra_cost = saturating_add(a.intra_cost, b.intra_cost),
  };
}

bool is_comparable(const PictureView& previous, const PictureView& current) {
  return previous.width == current.width && previous.height == current.height &&
         !previous.bytes.empty() && previous.bytes.size() == current.bytes.size();
}

MotionSums measure_group_row(const MotionJob& job, std::span<const std::uint64_t> column_origins,
                             std::uint64_t row_origin, RowScratch& scratch) {
  const std::uint32_t intra_threshold =
      static_cast<std::uint32_t>(std::max(job.intra_threshold, 0));
  const std::uint64_t y0 = 16 * row_origin;
  // The groups are searched in one go: each starts from what the group to its left chose.
  const std::span<std::uint64_t> positions = first_of(scratch.positions, column_origins.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = 16 * column_origins[i];
  const std::span<GroupMatch> matches = first_of(scratch.matches, positions.size());
  detail::search_group_row(job.groups, positions, y0, matches, scratch.boxes, nullptr,
                           detail::stages_for_row(positions.size()));
  MotionSums sums;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::uint64_t x0 = positions[i];
    for (int b = 0; b < 4; ++b) {
      const std::uint32_t deviation = block_deviation(
          job.groups.current, job.groups.stride, x0 + kGroupBlockOffsets[b][0],
          y0 + kGroupBlockOffsets[b][1]);
      add_block(sums, matches[i][b], deviation, intra_threshold);
    }
  }
  return sums;
}

FrameMetrics measure_frame(const PictureView& previous, const PictureHistograms& previous_hist,
                           const PictureView& current, const PictureHistograms& current_hist,
                           std::int32_t search_range, std::int32_t intra_threshold,
                           MeasureScratch& scratch, MotionScheduling scheduling) {
  const MotionPlan plan = checked_plan(previous, current, search_range, intra_threshold);
  const bool on_pool = rows_on_pool(plan, scheduling);
  prepare_scratch(plan, on_pool, scratch);
  if (!on_pool)
    return measure_on_caller(plan, previous, previous_hist, current, current_hist, scratch);
  PictureHistograms histograms = current_hist;
  return measure_on_pool(plan, previous, previous_hist, current, histograms, false, scratch);
}

FrameMetrics measure_frame(const PictureView& previous, const PictureHistograms& previous_hist,
                           const PictureView& current, const PictureHistograms& current_hist,
                           std::int32_t search_range, std::int32_t intra_threshold,
                           MotionScheduling scheduling) {
  MeasureScratch scratch;
  return measure_frame(previous, previous_hist, current, current_hist, search_range,
                       intra_threshold, scratch, scheduling);
}

MeasuredFrame measure_new_frame(const PictureView& previous, const PictureHistograms& previous_hist,
                                const PictureView& current, std::int32_t search_range,
                                std::int32_t intra_threshold, MeasureScratch& scratch,
                                MotionScheduling scheduling) {
  const MotionPlan plan = checked_plan(previous, current, search_range, intra_threshold);
  const bool on_pool = rows_on_pool(plan, scheduling);
  prepare_scratch(plan, on_pool, scratch);
  MeasuredFrame result;
  if (!on_pool) {
    result.histograms = build_histograms(current.bytes, current.width, current.height);
    result.metrics =
        measure_on_caller(plan, previous, previous_hist, current, result.histograms, scratch);
    return result;
  }
  result.metrics =
      measure_on_pool(plan, previous, previous_hist, current, result.histograms, true, scratch);
  return result;
}

MeasuredFrame measure_new_frame(const PictureView& previous, const PictureHistograms& previous_hist,
                                const PictureView& current, std::int32_t search_range,
                                std::int32_t intra_threshold, MotionScheduling scheduling) {
  MeasureScratch scratch;
  return measure_new_frame(previous, previous_hist, current, search_range, intra_threshold,
                           scratch, scheduling);
}

}  // namespace tarnvel
