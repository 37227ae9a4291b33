#pragma once

// Builders for synthetic detector inputs (FrameMetrics) and outputs (FrameRecord runs), so that
// tests state only the values that matter to them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "detector/frame_record.h"
#include "simd_metrics/frame_metrics.h"

namespace tarnvel::testing {

// A comparable frame's measurements; everything still (all zero) until set.
class MetricsBuilder {
 public:
  MetricsBuilder& motion(double score) {
    m_.motion_score = score;
    return *this;
  }
  MetricsBuilder& blocks(std::uint64_t intra, std::uint64_t total) {
    m_.intra_blocks = intra;
    m_.block_count = total;
    return *this;
  }
  MetricsBuilder& inter_cost(std::uint64_t cost) {
    m_.inter_cost = cost;
    return *this;
  }
  MetricsBuilder& global(double diff) {
    m_.global_hist_diff = diff;
    return *this;
  }
  MetricsBuilder& regional(double diff) {
    m_.regional_hist_diff = diff;
    return *this;
  }
  MetricsBuilder& median(double diff) {
    m_.median_region_diff = diff;
    return *this;
  }
  MetricsBuilder& pixel(double diff) {
    m_.pixel_diff = diff;
    return *this;
  }
  // Both score inputs at once: the combined score is then `diff` up to rounding, whatever the
  // weights (exactly for 0.25, 0.5, 0.6 and 1.0 with the default weights).
  MetricsBuilder& content(double diff) { return global(diff).pixel(diff); }

  FrameMetrics build() const { return m_; }
  operator FrameMetrics() const { return m_; }

 private:
  FrameMetrics m_{};
};

inline MetricsBuilder metrics() {
  return {};
}

// A run of records as the detector writes them: position i describes frame i + 1. Every record
// starts quiet (no change, no motion, no raw cut); the setters address records by frame.
class RecordRun {
 public:
  explicit RecordRun(std::size_t count) : records_(count) {
    for (std::size_t i = 0; i < count; ++i) records_[i].frame = i + 1;
  }

  FrameRecord& at(std::uint64_t frame) { return records_.at(frame - 1); }

  // A change that stands out: global difference `change` (the change score when the median
  // stays 0) with real motion.
  RecordRun& peak(std::uint64_t frame, double change, double motion = 100.0) {
    at(frame).global_hist_diff = change;
    at(frame).motion_score = motion;
    return *this;
  }

  // A raw cut with strong motion and a modest histogram change; a strong cut once the
  // neighbourhood is busy.
  RecordRun& strong_cut(std::uint64_t frame, double change = 0.15) {
    FrameRecord& r = at(frame);
    r.decision = true;
    r.motion_score = 150.0;
    r.global_hist_diff = change;
    return *this;
  }

  // Marks the quiet records of [first, last] as just active (change score 0.08), which raises
  // the active count without making them peaks.
  RecordRun& busy(std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t f = first; f <= last; ++f) {
      if (at(f).global_hist_diff == 0.0) at(f).global_hist_diff = 0.08;
    }
    return *this;
  }

  const std::vector<FrameRecord>& records() const { return records_; }
  operator const std::vector<FrameRecord>&() const { return records_; }

 private:
  std::vector<FrameRecord> records_;
};

}  // namespace tarnvel::testing
