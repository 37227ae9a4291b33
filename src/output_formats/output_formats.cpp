/*
 * Picks and runs an output format through one constant table, whose rows pair a format with its
 * name, suffix, renderer and help text. find_output_format turns a name into an OutputFormat by
 * searching the rows; render_output and output_file_name turn that value back into a row by using
 * it as an index. The table is fixed at compile time, so the span and references handed out stay
 * valid throughout the run and no call has to come first. json_error_line stands apart from the
 * table and builds the line for an input that gave no result.
 */
#include "output_formats/output_formats.h"

#include <algorithm>
#include <array>
#include <ranges>

#include "output_formats/input_names.h"
#include "output_formats/json_line.h"
#include "output_formats/renderers.h"

namespace tarnvel {

namespace {

// In the order of OutputFormat: a row's index is its format.
constexpr std::array<OutputFormatEntry, 10> kOutputFormats{{
    {OutputFormat::Cuts, "cuts", ".cuts.txt", render_cuts,
     "the final cut frame numbers, one per line\n"},
    {OutputFormat::Pass, "pass", ".pass.stats", render_pass,
     "XviD two-pass statistics text, one i/p line per frame\n"
     "(the detector's raw decisions, as detect_pass returns)\n"},
    {OutputFormat::Keyframes, "keyframes", ".keyframes.txt", render_keyframes,
     "\"# keyframe format v1\", \"fps 0\", then one cut per line\n"},
    {OutputFormat::Qpfile, "qpfile", ".qpfile", render_qpfile,
     "one \"N I -1\" line per cut frame N, for x264 --qpfile;\n"
     "ffmpeg's libx264 and libx265 ignore a qpfile (they only\n"
     "warn and still succeed): use force_key_frames there\n"},
    {OutputFormat::ForceKeyFrames, "force_key_frames", ".force_key_frames.txt",
     render_force_key_frames,
     "the cut times in seconds on one line, comma-separated,\n"
     "for ffmpeg's -force_key_frames (with -fps_mode\n"
     "passthrough: no frame dropped or added); counted from\n"
     "the file's start as ffmpeg counts, which is before the\n"
     "video's where another stream starts earlier; a cut\n"
     "frame without a timestamp fails the input\n"},
    {OutputFormat::Json, "json", ".json", render_json,
     "{\"input\", \"cut_frames\", \"cut_times\", \"frame_rate\",\n"
     "\"decisions\" (one i/p letter per frame), \"frame_count\"}\n"
     "on one line; cut_times are seconds from the stream's\n"
     "start (null: the frame has no timestamp), frame_rate the\n"
     "average rate as \"num/den\" (null: unknown);\n"
     "\"skipped_packets\" follows where the decoder refused\n"
     "damaged packets\n"},
    {OutputFormat::Csv, "csv", ".scenes.csv", render_csv,
     "a table of the scenes (RFC 4180, CR LF line ends) with\n"
     "the header scene,first_frame,last_frame,start_time,\n"
     "end_time,frames,seconds; scenes numbered from 1, times\n"
     "in seconds from the stream's start (empty: unknown); a\n"
     "scene ends where the next starts, the last one a frame\n"
     "of the average rate after its last frame starts\n"},
    {OutputFormat::Edl, "edl", ".edl", render_edl,
     "a CMX 3600 edit decision list for editing programs, one\n"
     "cut event per scene, timecoded at the average frame\n"
     "rate rounded (drop-frame at 30000/1001 and 60000/1001);\n"
     "a stream without a frame rate fails the input, and so\n"
     "does a variable-rate one (unsupported)\n"},
    {OutputFormat::Times, "times", ".times.txt", render_times,
     "one HH:MM:SS.mmm line per cut, the cut's time from the\n"
     "stream's start; a cut frame without a timestamp fails\n"
     "the input\n"},
    {OutputFormat::Timecodes, "timecodes", ".timecodes.txt", render_timecodes,
     "\"# timecode format v2\", then every frame's time from\n"
     "the stream's start in milliseconds (up to 3 decimals),\n"
     "one per line, the file subtitle editors and mkvmerge\n"
     "load; a frame without a timestamp fails the input.\n"
     "-f timecodes once wrote the cut times: an existing\n"
     "-f timecodes command now writes this file (the cut\n"
     "times are -f times)\n"},
}};

// A row's index is its format: output_format_entry relies on it.
constexpr bool row_is_its_format(std::size_t row) {
  // The enumerators have no explicit values, so they count from 0 like the array's indices: Cuts
  // is 0, Timecodes is 9.
  return static_cast<std::size_t>(kOutputFormats[row].format) == row;
}
// Swapping two rows stops the build here instead of letting one format run another's renderer. The
// check walks the rows, not the enumerators, so a format added at the end needs the array's size
// raised together with its row; a size raised alone fails, because the empty row's format is value
// 0, Cuts.
static_assert(std::ranges::all_of(std::views::iota(0uz, kOutputFormats.size()),
                                  row_is_its_format));

// The last component of `input` with what a file name cannot hold replaced.
std::string file_name_stem(std::string_view input) {
  // Folders are gone once the last component is taken, so the loop only has to deal with
  // characters inside one name.
  std::string file;
  for (char c : input_last_component(input)) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would
    // compare as negative and be replaced like control characters. The listed characters are the
    // ones Windows refuses in names, replaced on every platform so that names agree: "what?.mp4"
    // becomes "what_.mp4".
    const bool unsafe = static_cast<unsigned char>(c) < 0x20 ||
                        std::string_view(":*?\"<>|").find(c) != std::string_view::npos;
    file += unsafe ? '_' : c;
  }
  // A path ending in a separator leaves nothing to name the file after, and "." and ".." name
  // folders. Such inputs share the stem "input", so two of them in one target folder are a clash
  // that output_dir_files reports.
  if (file.empty() || file == "." || file == "..") file = "input";
  return file;
}

}  // namespace

std::span<const OutputFormatEntry> output_formats() {
  return kOutputFormats;
}

const OutputFormatEntry& output_format_entry(OutputFormat format) {
  // The index is not checked at run time: `format` must be one of the enumerators, not a number
  // cast to the type.
  return kOutputFormats[static_cast<std::size_t>(format)];
}

std::optional<OutputFormat> find_output_format(std::string_view name) {
  for (const OutputFormatEntry& entry : kOutputFormats) {
    // The match is exact, case included: "json" is found, "JSON" and an empty name are not.
    if (entry.name == name) return entry.format;
  }
  return std::nullopt;
}

std::expected<std::string, DetectError> render_output(OutputFormat format, std::string_view input,
                                                      const DetectionResult& result) {
  // A renderer's error is passed on unchanged, without the input's name added.
  return output_format_entry(format).render(input, result);
}

std::string output_file_name(std::string_view input, OutputFormat format) {
  // The suffix follows the input's own extension instead of replacing it, so "clip.mp4" and
  // "clip.mkv" in one folder get different files.
  return file_name_stem(input) + std::string(output_format_entry(format).suffix);
}

std::string json_error_line(std::string_view input, std::string_view shown_error,
                            ErrorCategory category) {
  // The ordered type writes keys as they were inserted, so the order of these assignments is the
  // order on the line.
  nlohmann::ordered_json object;
  object["input"] = std::string(input);
  object["error"] = std::string(shown_error);
  object["category"] = std::string(error_category_entry(category).name);
  return json_line(object);
}

}  // namespace tarnvel
