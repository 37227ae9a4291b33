#pragma once

// The second decoding of an input that makes the thumbnails of chosen frames.

#include <cstdint>
#include <functional>
#include <span>

#include "common/errors.h"
#include "decoder/run_interrupt.h"
#include "tarnvel/detection_settings.h"
#include "tarnvel/frame_thumbnails.h"

namespace tarnvel {

// Takes each thumbnail as it is made; an error ends the pass.
using ThumbnailSink = std::function<Status(FrameThumbnail&&)>;

// Opens and decodes `settings.input` as decode_luma_frames does (open_media, the same frame
// loop, the same hardware transfer, so the same frame numbers), and hands the PNG thumbnail of
// each frame in `frames` (ascending, no duplicates) to `sink`; see make_frame_thumbnails.
// Frames not asked for are decoded and dropped unconverted.
Status decode_frame_thumbnails(const DetectionSettings& settings, RunInterrupt& interrupt,
                               std::span<const std::uint64_t> frames, std::uint32_t max_width,
                               const ThumbnailSink& sink);

}  // namespace tarnvel
