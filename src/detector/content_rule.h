#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "simd_metrics/frame_metrics.h"

namespace tarnvel {

// Pixel and global histogram difference mixed by their (non-negative) weights; with no usable
// weight, the larger of the two.
double combined_score(const FrameMetrics& metrics, double pixel_weight, double hist_weight);

// Sorts ascending by IEEE 754 total order, so NaNs and signed zeros have fixed places.
void sort_by_total_order(std::vector<double>& values);

// Trimmed mean plus `sigma` standard deviations of the history, never below `floor`; `floor`
// while the history holds fewer than five scores.
double adaptive_threshold(const std::deque<double>& history, double sigma, double floor);

// Appends `score`, dropping the oldest scores beyond `window`; a window of 0 keeps nothing.
void remember_score(std::deque<double>& history, std::uint64_t window, double score);

}  // namespace tarnvel
