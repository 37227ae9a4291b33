#include "output_formats/output_formats.h"

#include <algorithm>
#include <array>
#include <ranges>

#include "output_formats/json_line.h"
#include "output_formats/renderers.h"

namespace tarnvel {

namespace {

// In the order of OutputFormat: a row's index is its format.
constexpr std::array<OutputFormatEntry, 6> kOutputFormats{{
    {OutputFormat::Cuts, "cuts", ".cuts.txt", render_cuts,
     "the final cut frame numbers, one per line\n"},
    {OutputFormat::Pass, "pass", ".pass.stats", render_pass,
     "XviD two-pass statistics text, one i/p line per frame\n"
     "(the detector's raw decisions, as detect_pass returns)\n"},
    {OutputFormat::Keyframes, "keyframes", ".keyframes.txt", render_keyframes,
     "\"# keyframe format v1\", \"fps 0\", then one cut per line\n"},
    {OutputFormat::Qpfile, "qpfile", ".qpfile", render_qpfile,
     "one \"N I -1\" line per cut frame N\n"},
    {OutputFormat::Json, "json", ".json", render_json,
     "{\"input\", \"cut_frames\", \"cut_times\", \"frame_rate\",\n"
     "\"decisions\" (one i/p letter per frame), \"frame_count\"}\n"
     "on one line; cut_times are seconds from the stream's\n"
     "start (null: the frame has no timestamp), frame_rate the\n"
     "average rate as \"num/den\" (null: unknown)\n"},
    {OutputFormat::Timecodes, "timecodes", ".timecodes.txt", render_timecodes,
     "one HH:MM:SS.mmm line per cut, the cut's time from the\n"
     "stream's start; a cut frame without a timestamp fails\n"
     "the input\n"},
}};

// A row's index is its format: output_format_entry relies on it.
constexpr bool row_is_its_format(std::size_t row) {
  return static_cast<std::size_t>(kOutputFormats[row].format) == row;
}
static_assert(std::ranges::all_of(std::views::iota(0uz, kOutputFormats.size()),
                                  row_is_its_format));

// The last component of `input` with what a file name cannot hold replaced.
std::string file_name_stem(std::string_view input) {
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
  return file;
}

}  // namespace

std::span<const OutputFormatEntry> output_formats() {
  return kOutputFormats;
}

const OutputFormatEntry& output_format_entry(OutputFormat format) {
  return kOutputFormats[static_cast<std::size_t>(format)];
}

std::optional<OutputFormat> find_output_format(std::string_view name) {
  for (const OutputFormatEntry& entry : kOutputFormats) {
    if (entry.name == name) return entry.format;
  }
  return std::nullopt;
}

std::expected<std::string, DetectError> render_output(OutputFormat format, std::string_view input,
                                                      const DetectionResult& result) {
  return output_format_entry(format).render(input, result);
}

std::string output_file_name(std::string_view input, OutputFormat format) {
  return file_name_stem(input) + std::string(output_format_entry(format).suffix);
}

std::string json_error_line(std::string_view input, std::string_view shown_error,
                            ErrorCategory category) {
  nlohmann::ordered_json object;
  object["input"] = std::string(input);
  object["error"] = std::string(shown_error);
  object["category"] = std::string(error_category_entry(category).name);
  return json_line(object);
}

}  // namespace tarnvel
