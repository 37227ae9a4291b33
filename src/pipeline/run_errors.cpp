/*
 * Builds the DetectError values for a stopped run, a failed pass and a result without a single
 * frame.
 */
#include "pipeline/run_errors.h"

#include <string>
#include <utility>

#include "decoder/media_error_text.h"
#include "tarnvel/detection.h"

namespace tarnvel {

DetectError interrupted_error() {
  DetectError error;
  error.message = "interrupted";
  error.category = classify_error(error.message);
  error.interrupted = true;
  return error;
}

DetectError failed_run_error(Error error) {
  // Read first: the next line moves `error` away, and its code may be gone afterwards.
  std::string reason = media_error_text(error);
  DetectError failed = to_detect_error(std::move(error));
  failed.reason = std::move(reason);
  return failed;
}

std::optional<DetectError> no_frame_failure(const DetectionResult& result) {
  if (!result.keyframe_flags.empty()) return std::nullopt;
  return detect_error_for("no frame could be decoded");
}

}  // namespace tarnvel
