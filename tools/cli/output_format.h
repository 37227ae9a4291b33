#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/tool_error.h"
#include "tarnvel/detection.h"

namespace tarnvel::cli {

enum class OutputFormat { Cuts, Pass, Keyframes, Qpfile, Json, Timecodes };

// "cuts", "pass", "keyframes", "qpfile", "json", "timecodes"; nothing for any other name.
std::optional<OutputFormat> parse_output_format(std::string_view name);

// The whole output for one input. The lists use the final cuts, the pass text and the json
// decision string the detector's raw per-frame decisions. The json line holds, right after
// "cut_frames", "cut_times" (each cut's frame_seconds, null where there is none) and
// "frame_rate" ("num/den", null when unknown). Timecodes are never guessed: a cut without a
// time fails the input ("no timestamp for cut frame N", a decode error).
std::expected<std::string, DetectError> render_output(OutputFormat format, std::string_view input,
                                                      const DetectionResult& result);

// The json line for an input that failed: {"input", "error", "category"}, where "error" is the
// text the tool shows for the error (error_text: "input/output error: failed to open input: x
// (No such file or directory)") and "category" one of
// configuration, input_output, decode, unsupported, internal.
std::string render_json_error(std::string_view input, const DetectError& error);

// The name of the file that --output-dir writes for `input`: the last component of the input
// (a path or a URL) with a suffix that names the format, e.g. "clip.mp4.cuts.txt" or
// "clip.mp4.timecodes.txt".
std::string output_file_name(std::string_view input, OutputFormat format);

}  // namespace tarnvel::cli
