#include "simd_metrics/frame_metrics.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "simd_metrics/fast_search.h"
#include "simd_metrics/index_check.h"
#include "common/saturating.h"
#include "simd_metrics/worker_pool.h"

namespace tarnvel {
namespace {

// Below this many groups the pool costs more than it saves.
constexpr std::uint64_t kMinGroupsForPool = 24;

double clamp_unit(double v) {
  return std::min(1.0, std::max(0.0, v));
}

// Adds one searched block with best match `match` and intra value `deviation` to `sums`.
void add_block(MotionSums& sums, const BlockMatch& match, std::uint32_t deviation,
               std::uint32_t intra_threshold) {
  const std::uint32_t s = match.sad;
  sums.intra_cost = saturating_add(sums.intra_cost, std::max<std::uint32_t>(deviation, 300));
  if (saturating_add32(deviation, intra_threshold) < s)
    sums.intra_blocks = saturating_add(sums.intra_blocks, 1);
  sums.inter_cost = saturating_add(sums.inter_cost, deviation >= 3000 ? s >> 1 : s);
  if (match.dx == 0 && match.dy == 0 && s < 1000 && deviation > 1000)
    sums.inter_cost = saturating_add(sums.inter_cost, 512);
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
  m.units = 10;
  for (std::uint64_t by = 1; by + 1 < blocks_y; ++by) {
    for (std::uint64_t bx = 1; bx + 1 < blocks_x; ++bx) {
      const std::uint64_t x0 = 16 * bx, y0 = 16 * by;
      if (x0 + 16 > width || y0 + 16 > height) continue;
      const BlockMatch match = search_block(job.previous, job.current, job.stride, x0, y0,
                                            width - 16, height - 16, job.search_range);
      const std::uint32_t deviation = block_deviation(job.current, job.stride, x0, y0);
      add_block(m.sums, match, deviation, static_cast<std::uint32_t>(job.intra_threshold));
      m.units = saturating_add(m.units, 10);
      ++m.block_count;
    }
  }
  return m;
}

MotionStatistic measure_groups(const MotionJob& job, std::uint64_t blocks_x, std::uint64_t blocks_y,
                               MotionScheduling scheduling) {
  const std::vector<std::uint64_t> columns = group_origins(blocks_x);
  const std::vector<std::uint64_t> rows = group_origins(blocks_y);
  const std::uint64_t groups = saturating_mul(columns.size(), rows.size());
  MotionStatistic m;
  m.units = saturating_add(saturating_mul(10, groups), 10);
  m.block_count = saturating_mul(blocks_x - 2, blocks_y - 2);

  const bool on_pool = scheduling == MotionScheduling::ForceParallel ||
                       (scheduling == MotionScheduling::Automatic && groups >= kMinGroupsForPool &&
                        detail::logical_processor_count() >= 2);
  if (on_pool) {
    m.sums = detail::sum_rows_on_pool(
        rows.size(), [&](std::size_t i) { return measure_group_row(job, columns, rows[i]); });
  } else {
    for (const std::uint64_t gy : rows)
      m.sums = combine(m.sums, measure_group_row(job, columns, gy));
  }
  return m;
}

void measure_motion(const PictureView& previous, const PictureView& current,
                    std::int32_t search_range, std::uint32_t intra_threshold,
                    MotionScheduling scheduling, FrameMetrics& metrics) {
  const std::uint64_t width = current.width, height = current.height;
  const std::uint64_t blocks_x = (width + 15) / 16, blocks_y = (height + 15) / 16;
  if (width < 32 || height < 32 || saturating_mul(blocks_x - 2, blocks_y - 2) == 0) {
    metrics.motion_score = 0.0;
    return;
  }
  const MotionJob job{
      .previous = previous.bytes,
      .current = current.bytes,
      .stride = width,
      .limit_x = width - 32,
      .limit_y = height - 32,
      .search_range = search_range,
      .intra_threshold = static_cast<std::int32_t>(intra_threshold),
  };
  const MotionStatistic m = (blocks_x == 3 || blocks_y == 3)
                                ? measure_single_blocks(job, width, height, blocks_x, blocks_y)
                                : measure_groups(job, blocks_x, blocks_y, scheduling);
  metrics.intra_blocks = m.sums.intra_blocks;
  metrics.block_count = m.block_count;
  metrics.inter_cost = m.sums.inter_cost;
  metrics.intra_cost = m.sums.intra_cost;
  const std::uint64_t divisor = saturating_add(m.sums.intra_cost >> 7, saturating_mul(4, m.units));
  metrics.motion_score = static_cast<double>(divisor == 0 ? 0 : m.sums.inter_cost / divisor);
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

}  // namespace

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

MotionSums measure_group_row(const MotionJob& job, const std::vector<std::uint64_t>& column_origins,
                             std::uint64_t row_origin) {
  static constexpr std::uint64_t kBlockOffsets[4][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
  const std::uint32_t intra_threshold =
      static_cast<std::uint32_t>(std::max(job.intra_threshold, 0));
  const std::uint64_t y0 = 16 * row_origin;
  // The whole row is searched at once: each group starts from what the group to its left chose.
  std::vector<std::uint64_t> positions(column_origins.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = 16 * column_origins[i];
  std::vector<GroupMatch> matches(positions.size());
  detail::search_group_row(job.previous, job.current, job.stride, positions, y0, job.limit_x,
                           job.limit_y, job.search_range, matches);
  MotionSums sums;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::uint64_t x0 = positions[i];
    for (int b = 0; b < 4; ++b) {
      const std::uint32_t deviation = block_deviation(
          job.current, job.stride, x0 + kBlockOffsets[b][0], y0 + kBlockOffsets[b][1]);
      add_block(sums, matches[i][b], deviation, intra_threshold);
    }
  }
  return sums;
}

FrameMetrics measure_frame(const PictureView& previous, const PictureHistograms& previous_hist,
                           const PictureView& current, const PictureHistograms& current_hist,
                           std::int32_t search_range, std::int32_t intra_threshold,
                           MotionScheduling scheduling) {
  if (!is_comparable(previous, current))
    detail::programming_error("measure_frame", "pictures are not comparable");
  FrameMetrics metrics;
  measure_motion(previous, current, search_range,
                 static_cast<std::uint32_t>(std::max(intra_threshold, 0)), scheduling, metrics);

  const double n = static_cast<double>(current.bytes.size());
  const std::uint64_t global_shared =
      histogram_intersection(previous_hist.global_histogram, current_hist.global_histogram);
  const std::uint64_t regional_shared =
      histogram_intersection(previous_hist.regional_histogram, current_hist.regional_histogram);
  metrics.global_hist_diff = clamp_unit(1.0 - static_cast<double>(global_shared) / n);
  metrics.regional_hist_diff = clamp_unit(1.0 - static_cast<double>(regional_shared) / n);

  metrics.median_region_diff = median_region_difference(previous_hist, current_hist);

  const std::uint64_t area = saturating_mul(current.width, current.height);
  const std::uint64_t difference = abs_diff_sum(previous.bytes, current.bytes);
  metrics.pixel_diff =
      area == 0
          ? 0.0
          : std::min(1.0, static_cast<double>(difference) / (static_cast<double>(area) * 255.0));
  return metrics;
}

}  // namespace tarnvel
