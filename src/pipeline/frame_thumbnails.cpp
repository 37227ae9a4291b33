// The thumbnail pass behind the public interface: the decoder's second decoding, with its
// failures reported as a detection run reports them.

#include "tarnvel/frame_thumbnails.h"

#include <optional>
#include <utility>

#include "thumbnails/thumbnail_pass.h"
#include "pipeline/run_errors.h"

namespace tarnvel {

std::expected<void, DetectError> make_frame_thumbnails(const DetectionSettings& settings,
                                                       std::span<const std::uint64_t> frames,
                                                       std::uint32_t max_width,
                                                       const ThumbnailHandler& handle,
                                                       const RunHooks& hooks) {
  RunInterrupt interrupt(hooks.interrupt);
  // The handler's own failure (an output that cannot be written) goes back as it came.
  std::optional<DetectError> refused;
  const auto sink = [&](FrameThumbnail&& thumbnail) -> Status {
    auto taken = handle(std::move(thumbnail));
    if (taken) return {};
    refused = std::move(taken.error());
    return std::unexpected(Error("thumbnail refused by its handler"));
  };

  Status made = decode_frame_thumbnails(settings, interrupt, frames, max_width, sink);
  if (refused) return std::unexpected(std::move(*refused));
  // As in run_detection: whatever a stopped pass failed with is a consequence of the stop.
  if (interrupt.requested() || (!made && interrupt.check())) {
    return std::unexpected(interrupted_error());
  }
  if (!made) return std::unexpected(failed_run_error(std::move(made.error())));
  return {};
}

}  // namespace tarnvel
