#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarnvel {

// The cut detector's tuning. Every run started by the module or the tool uses these values; no
// interface lets a caller change them, and tests set them only to reach a rule's edge.
struct DetectorParameters {
  double motion_threshold = 90.0;       // base threshold on the motion score
  std::int32_t search_range = 4;        // largest block displacement searched, in pixels
  std::int32_t intra_threshold = 2000;  // bias added to a block's own cost before comparing
  std::uint64_t history_window = 30;    // combined scores the adaptive threshold looks at
  double threshold_sigma = 3.0;
  double threshold_floor = 0.2;
  double min_hist_diff = 0.03;
  double min_score = 0.0;
  double pixel_weight = 0.7;
  double hist_weight = 0.3;
};

// Everything one detection run needs. Only input, hwdec and native_res come from the module's
// caller; the detector parameters are fixed and both module functions fill them identically.
struct DetectionSettings {
  std::string input;                 // path or URL, handed to the demuxer unchanged
  std::optional<std::string> hwdec;  // hardware device type name; absent = software decoding
  DetectorParameters detector;
  bool native_res = false;
  bool trace = false;
  // A network read that waits longer than this many seconds fails (the demuxer's rw_timeout).
  // The command-line tool and the package tarnvel set it; absent, the input is opened with no
  // options at all.
  std::optional<double> io_timeout_seconds;
  // A packet the decoder refuses as invalid data is counted (DetectionResult::skipped_packets)
  // and passed over instead of ending the run. The command-line tool and the package tarnvel,
  // which report the count, set it; tarnvel_rs does not: its callers could not tell that frames
  // are missing from a result.
  bool skip_invalid_packets = false;
};

// The record the module functions build: the caller's three values, the fixed parameters and
// trace off.
inline DetectionSettings make_detection_settings(std::string input,
                                                 std::optional<std::string> hwdec,
                                                 bool native_res) {
  DetectionSettings settings;
  settings.input = std::move(input);
  settings.hwdec = std::move(hwdec);
  settings.native_res = native_res;
  return settings;
}

}  // namespace tarnvel
