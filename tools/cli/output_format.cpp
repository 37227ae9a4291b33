#include "cli/output_format.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tarnvel/pass_text.h"

namespace tarnvel::cli {

namespace {

// One letter per decoded frame, the same letters as the pass text's frame lines.
std::string decision_letters(const std::vector<bool>& keyframe_flags) {
  std::string letters;
  letters.reserve(keyframe_flags.size());
  for (std::size_t k = 0; k < keyframe_flags.size(); ++k) {
    letters += decision_letter(k == 0 || keyframe_flags[k]);
  }
  return letters;
}

// Each frame number followed by `line_end`, appended to `text`.
std::string frame_lines(std::string text, const std::vector<std::uint64_t>& frames,
                        std::string_view line_end) {
  for (std::uint64_t frame : frames) {
    text += std::to_string(frame);
    text += line_end;
  }
  return text;
}

std::string_view category_name(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::Configuration:
      return "configuration";
    case ErrorCategory::InputOutput:
      return "input_output";
    case ErrorCategory::Decode:
      return "decode";
    case ErrorCategory::Unsupported:
      return "unsupported";
    case ErrorCategory::Internal:
      break;
  }
  return "internal";
}

// Paths are bytes, not necessarily UTF-8: replace what cannot be encoded instead of failing.
std::string json_line(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string render_json(std::string_view input, const DetectionResult& result) {
  nlohmann::ordered_json object;
  object["input"] = std::string(input);
  object["cut_frames"] = result.cut_frames;
  nlohmann::ordered_json times = nlohmann::ordered_json::array();
  for (std::uint64_t frame : result.cut_frames) {
    const std::optional<double> seconds = frame_seconds(result, frame);
    times.push_back(seconds ? nlohmann::ordered_json(*seconds) : nlohmann::ordered_json());
  }
  object["cut_times"] = std::move(times);
  const std::optional<Rational>& rate = result.timing.frame_rate;
  object["frame_rate"] =
      rate ? nlohmann::ordered_json(std::to_string(rate->num) + "/" + std::to_string(rate->den))
           : nlohmann::ordered_json();
  object["decisions"] = decision_letters(result.keyframe_flags);
  object["frame_count"] = result.keyframe_flags.size();
  return json_line(object);
}

// "HH:MM:SS.mmm" for `seconds` rounded to the millisecond; the hours take as many digits as
// they need, and a time before the stream's start keeps its sign.
std::string timecode(double seconds) {
  // `seconds` is a whole number of microseconds: rounded in integers, a half millisecond goes
  // up exactly as the decimal number in the json line reads, whatever the binary fraction.
  const long long microseconds = std::llround(std::fabs(seconds) * 1e6);
  const long long total = (microseconds + 500) / 1000;
  char text[48];
  const char* sign = seconds < 0 && total != 0 ? "-" : "";
  std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld.%03lld", sign, total / 3'600'000,
                total / 60'000 % 60, total / 1000 % 60, total % 1000);
  return text;
}

std::expected<std::string, DetectError> render_timecodes(const DetectionResult& result) {
  std::string text;
  for (std::uint64_t frame : result.cut_frames) {
    const std::optional<double> seconds = frame_seconds(result, frame);
    if (!seconds) {
      return std::unexpected(tool_error("no timestamp for cut frame " + std::to_string(frame)));
    }
    text += timecode(*seconds);
    text += '\n';
  }
  return text;
}

}  // namespace

std::string render_json_error(std::string_view input, const DetectError& error) {
  nlohmann::ordered_json object;
  object["input"] = std::string(input);
  object["error"] = error_text(error);
  object["category"] = std::string(category_name(error.category));
  return json_line(object);
}

std::optional<OutputFormat> parse_output_format(std::string_view name) {
  if (name == "cuts") return OutputFormat::Cuts;
  if (name == "pass") return OutputFormat::Pass;
  if (name == "keyframes") return OutputFormat::Keyframes;
  if (name == "qpfile") return OutputFormat::Qpfile;
  if (name == "json") return OutputFormat::Json;
  if (name == "timecodes") return OutputFormat::Timecodes;
  return std::nullopt;
}

std::expected<std::string, DetectError> render_output(OutputFormat format, std::string_view input,
                                                      const DetectionResult& result) {
  switch (format) {
    case OutputFormat::Cuts:
      return frame_lines({}, result.cut_frames, "\n");
    case OutputFormat::Pass:
      return build_pass_text(result.keyframe_flags);
    case OutputFormat::Keyframes:
      return frame_lines("# keyframe format v1\nfps 0\n", result.cut_frames, "\n");
    case OutputFormat::Qpfile:
      return frame_lines({}, result.cut_frames, " I -1\n");
    case OutputFormat::Timecodes:
      return render_timecodes(result);
    case OutputFormat::Json:
      break;
  }
  return render_json(input, result);
}

std::string output_file_name(std::string_view input, OutputFormat format) {
  // A URL's query or fragment says nothing about the media's name; in a path they are letters.
  std::string_view name = input;
  if (name.find("://") != std::string_view::npos) name = name.substr(0, name.find_first_of("?#"));
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);

  std::string file;
  for (char c : name) {
    const bool unsafe = static_cast<unsigned char>(c) < 0x20 ||
                        std::string_view(":*?\"<>|").find(c) != std::string_view::npos;
    file += unsafe ? '_' : c;
  }
  if (file.empty() || file == "." || file == "..") file = "input";

  switch (format) {
    case OutputFormat::Cuts:
      return file + ".cuts.txt";
    case OutputFormat::Pass:
      return file + ".pass.stats";
    case OutputFormat::Keyframes:
      return file + ".keyframes.txt";
    case OutputFormat::Qpfile:
      return file + ".qpfile";
    case OutputFormat::Timecodes:
      return file + ".timecodes.txt";
    case OutputFormat::Json:
      break;
  }
  return file + ".json";
}

}  // namespace tarnvel::cli
