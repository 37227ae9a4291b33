#pragma once

// The tool's output formats, one table row each: the --format name, the file suffix that
// --output-dir adds, the renderer and the format's lines in --help. Everything that lists,
// parses, names or renders a format reads this table, so a format is added in one place.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnvel/detect_error.h"
#include "tarnvel/detection.h"

namespace tarnvel {

enum class OutputFormat {
  Cuts,
  Pass,
  Keyframes,
  Qpfile,
  ForceKeyFrames,
  Json,
  Csv,
  Edl,
  Times,
  Timecodes,
};

// The whole output for one input. The lists use the final cuts, the pass text and the json
// decision string the detector's raw per-frame decisions.
using OutputRenderer = std::expected<std::string, DetectError> (*)(std::string_view input,
                                                                   const DetectionResult& result);

struct OutputFormatEntry {
  OutputFormat format;
  std::string_view name;    // the --format value
  std::string_view suffix;  // what --output-dir appends to the input's name
  OutputRenderer render;
  std::string_view help;    // the description in --help; lines end in '\n'
};

// Every format, in the order of OutputFormat (and of --help).
std::span<const OutputFormatEntry> output_formats();

const OutputFormatEntry& output_format_entry(OutputFormat format);

// The format called `name`; nothing for any other name.
std::optional<OutputFormat> find_output_format(std::string_view name);

// The format's renderer applied to one input's result. Only the formats that need times or a
// frame rate can fail: a frame without a time fails the input ("no timestamp for cut frame
// N", "no timestamp for frame N"), and so does an EDL of a stream without a frame rate ("no
// frame rate for the EDL's timecodes"), all decode errors, since times are never guessed.
std::expected<std::string, DetectError> render_output(OutputFormat format, std::string_view input,
                                                      const DetectionResult& result);

// The name of the file that --output-dir writes for `input`: the last component of the input
// (a path or a URL) with the format's suffix, e.g. "clip.mp4.cuts.txt".
std::string output_file_name(std::string_view input, OutputFormat format);

// The json line for an input that failed: {"input", "error", "category"}, where "error" is the
// text shown for the failure and "category" the category's name (input_output, decode, ...).
std::string json_error_line(std::string_view input, std::string_view shown_error,
                            ErrorCategory category);

}  // namespace tarnvel
