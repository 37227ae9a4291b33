#pragma once

// One renderer per output format; the table in output_formats.cpp names them.

#include <expected>
#include <string>
#include <string_view>

#include "tarnvel/detect_error.h"
#include "tarnvel/detection.h"

namespace tarnvel {

using RenderedOutput = std::expected<std::string, DetectError>;

// The final cut frame numbers, one per line.
RenderedOutput render_cuts(std::string_view input, const DetectionResult& result);
// The two-pass statistics text of the raw decisions.
RenderedOutput render_pass(std::string_view input, const DetectionResult& result);
// "# keyframe format v1", "fps 0", then one cut per line.
RenderedOutput render_keyframes(std::string_view input, const DetectionResult& result);
// One "N I -1" line per cut frame N.
RenderedOutput render_qpfile(std::string_view input, const DetectionResult& result);
// One json line: "input", "cut_frames", "cut_times" (each cut's frame_seconds, null where there
// is none), "frame_rate" ("num/den", null when unknown), "decisions" (one pass letter per
// frame) and "frame_count".
RenderedOutput render_json(std::string_view input, const DetectionResult& result);
// One timecode line per cut; a cut without a time fails with "no timestamp for cut frame N".
RenderedOutput render_timecodes(std::string_view input, const DetectionResult& result);

}  // namespace tarnvel
