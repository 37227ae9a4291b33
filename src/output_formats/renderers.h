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
// One HH:MM:SS.mmm line per cut; a cut without a time fails with "no timestamp for cut frame N".
RenderedOutput render_times(std::string_view input, const DetectionResult& result);
// The cut times in seconds on one line, comma-separated, as ffmpeg's -force_key_frames takes
// them; fails as render_times does.
RenderedOutput render_force_key_frames(std::string_view input, const DetectionResult& result);
// "# timecode format v2", then every frame's time in milliseconds, one per line; a frame
// without a time fails with "no timestamp for frame N".
RenderedOutput render_timecodes(std::string_view input, const DetectionResult& result);
// A header row, then one row per scene: number from 1, first and last frame, start and end
// time, length in frames and in seconds; lines end in CR LF.
RenderedOutput render_csv(std::string_view input, const DetectionResult& result);
// A CMX 3600 list of one cut-only event per scene, timecoded at the average frame rate; an
// unknown rate fails with "no frame rate for the EDL's timecodes".
RenderedOutput render_edl(std::string_view input, const DetectionResult& result);

}  // namespace tarnvel
