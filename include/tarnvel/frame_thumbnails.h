#pragma once

// Small pictures of chosen frames of an input, for checking cuts by eye: a second decoding of
// the input that converts only the frames asked for.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "tarnvel/detect_error.h"
#include "tarnvel/detection_settings.h"
#include "tarnvel/run_hooks.h"

namespace tarnvel {

// The widest thumbnail the command-line tool's page shows.
inline constexpr std::uint32_t kThumbnailMaxWidth = 320;

struct FrameThumbnail {
  std::uint64_t frame = 0;   // numbered as run_detection numbers frames
  std::uint32_t width = 0;   // of the picture in `png`
  std::uint32_t height = 0;
  std::string png;           // a complete PNG file, 8-bit RGB
};

// Takes each thumbnail as it is made; an error ends the pass and is returned unchanged.
using ThumbnailHandler = std::function<std::expected<void, DetectError>(FrameThumbnail&&)>;

// Decodes settings.input again with the stream, decoder and frame numbering of run_detection
// (the same settings give the same frames), and for each number in `frames` (ascending, no
// duplicates) converts that frame to RGB at most `max_width` (at least 1) pixels wide, its
// display aspect ratio kept, encodes it as PNG and hands it to `handle`, in frame order.
// Decoding stops after the last frame asked for. A number past the input's last frame fails
// with "frame N missing from the second decoding". Every error is a DetectError as
// run_detection reports it; hooks.interrupt stops the pass as it stops a run. An empty
// `frames` opens nothing.
std::expected<void, DetectError> make_frame_thumbnails(const DetectionSettings& settings,
                                                       std::span<const std::uint64_t> frames,
                                                       std::uint32_t max_width,
                                                       const ThumbnailHandler& handle,
                                                       const RunHooks& hooks = {});

}  // namespace tarnvel
