#pragma once

// One fuzz case for a whole detection run: the bytes are written to a file and detected like
// any media file a user hands over. A run must end either with a result that keeps the result
// invariants or with an error whose message lands in one of the named categories, and a second
// run on the same file must end the same way and count the same frames.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>

#include "common/errors.h"
#include "support/fuzz_input.h"
#include "tarnvel/detection.h"
#include "tarnvel/detection_settings.h"

namespace tarnvel::fuzz {

namespace whole_run_check_detail {

inline std::string check_result(const DetectionResult& result) {
  const auto& cuts = result.cut_frames;
  const auto& flags = result.keyframe_flags;
  if (cuts.empty() || cuts.front() != 0) return "cut list empty or not starting with 0";
  if (!flags.empty() && !flags.front()) return "first keyframe flag is false";
  for (std::size_t i = 1; i < cuts.size(); ++i) {
    if (cuts[i] <= cuts[i - 1]) return cat("cuts not ascending at ", i);
    if (cuts[i] >= flags.size()) {
      return cat("cut ", cuts[i], " beyond the ", flags.size(), " decoded frames");
    }
  }
  return {};
}

// A file of this process alone, so parallel fuzz jobs do not overwrite each other's input.
inline const std::filesystem::path& scratch_file() {
  static const std::filesystem::path path = [] {
    std::random_device seed;
    return std::filesystem::temp_directory_path() /
           ("tarnvel_whole_run_" + std::to_string(seed()) + "_" + std::to_string(seed()));
  }();
  return path;
}

}  // namespace whole_run_check_detail

// Detects `path` twice; empty when both runs are sound and agree.
inline std::string check_whole_run_file(const std::string& path, bool native_res) {
  using namespace whole_run_check_detail;
  const auto settings = make_detection_settings(path, std::nullopt, native_res);
  const auto first = run_detection(settings);
  if (first) {
    if (auto fault = check_result(*first); !fault.empty()) return fault;
  } else {
    if (first.error().message.empty()) return "error with an empty message";
    if (first.error().category == ErrorCategory::Internal) {
      return cat("error outside every category: \"", first.error().message, "\"");
    }
  }
  // The library's frame-threaded decoder may conceal damage differently from run to run (it
  // depends on which thread finishes first), so pictures, and with them the flags and cuts, of
  // a damaged stream are not ours to compare. What the run does with them is: the same frames
  // counted, the same way of ending, the same message.
  const auto second = run_detection(settings);
  if (first.has_value() != second.has_value()) {
    return cat("a second run ", second ? "succeeded" : "failed");
  }
  if (first) {
    if (first->keyframe_flags.size() != second->keyframe_flags.size()) {
      return cat("a second run counted other frames (", first->keyframe_flags.size(), " vs ",
                 second->keyframe_flags.size(), ")");
    }
  } else if (first.error().message != second.error().message) {
    return cat("a second run failed otherwise: \"", first.error().message, "\" then \"",
               second.error().message, "\"");
  }
  return {};
}

// Writes the file part of `data` to this process's scratch file, calls `check(path,
// native_res)` on it and removes it again. The first byte chooses the analysis size; the rest
// is the file.
template <class Check>
std::string on_scratch_file(std::span<const std::uint8_t> data, Check&& check) {
  const bool native_res = !data.empty() && (data[0] & 1);
  const auto file_bytes = data.empty() ? data : data.subspan(1);
  const auto& path = whole_run_check_detail::scratch_file();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file_bytes.data()),
              static_cast<std::streamsize>(file_bytes.size()));
    if (!out) return "could not write the scratch file";
  }
  std::string described = check(path.string(), native_res);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return described;
}

inline std::string check_whole_run(std::span<const std::uint8_t> data) {
  return on_scratch_file(data, check_whole_run_file);
}

// How one run on `data` ends, as a line to pin: "10 frames, cuts 0 4" or the error's text
// ("decode error: ...").
inline std::string whole_run_outcome(std::span<const std::uint8_t> data) {
  return on_scratch_file(data, [](const std::string& path, bool native_res) {
    const auto run = run_detection(make_detection_settings(path, std::nullopt, native_res));
    if (!run) return run.error().display_text();
    std::string line = cat(run->keyframe_flags.size(), " frames, cuts");
    for (std::uint64_t cut : run->cut_frames) line += cat(" ", cut);
    return line;
  });
}

}  // namespace tarnvel::fuzz
