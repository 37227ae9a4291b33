#include "detector/content_rule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnvel {
namespace {

// Only frames whose motion comes this close to the threshold are left to the content rule.
constexpr double kContentRuleMotionShare = 0.85;

// NaN counts as no weight.
double usable_weight(double weight) {
  return weight > 0.0 ? weight : 0.0;
}

}  // namespace

double combined_score(const FrameMetrics& metrics, double pixel_weight, double hist_weight) {
  const double pixel_share = usable_weight(pixel_weight);
  const double hist_share = usable_weight(hist_weight);
  if (pixel_share + hist_share > std::numeric_limits<double>::epsilon()) {
    return (pixel_share * metrics.pixel_diff + hist_share * metrics.global_hist_diff) /
           (pixel_share + hist_share);
  }
  if (std::isnan(metrics.pixel_diff)) return metrics.global_hist_diff;
  return std::max(metrics.global_hist_diff, metrics.pixel_diff);
}

bool is_content_cut(const DetectorParameters& parameters, const FrameMetrics& metrics,
                    double effective_motion_threshold, double score, double threshold) {
  // A threshold that is not a positive number cannot say what "close to it" means.
  if (!(effective_motion_threshold > 0.0) || !std::isfinite(effective_motion_threshold)) {
    return false;
  }
  return metrics.motion_score >= kContentRuleMotionShare * effective_motion_threshold &&
         !(metrics.global_hist_diff < parameters.min_hist_diff) && score >= threshold &&
         !(score < parameters.min_score);
}

}  // namespace tarnvel
