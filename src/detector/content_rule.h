#pragma once

#include "simd_metrics/frame_metrics.h"
#include "tarnvel/detection_settings.h"

namespace tarnvel {

// Pixel and global histogram difference mixed by their (non-negative) weights; with no usable
// weight, the larger of the two.
double combined_score(const FrameMetrics& metrics, double pixel_weight, double hist_weight);

// The rule for frames whose motion came close to the effective motion threshold without
// passing it: a cut when the combined `score` reaches the adaptive `threshold` and the content
// changed enough. Never a cut when the effective motion threshold is not a positive number.
bool is_content_cut(const DetectorParameters& parameters, const FrameMetrics& metrics,
                    double effective_motion_threshold, double score, double threshold);

}  // namespace tarnvel
