#include "thumbnails/thumbnail_pass.h"

#include <algorithm>
#include <string>

#include "decoder/decoder_session.h"
#include "decoder/frame_loop.h"
#include "decoder/media_errors.h"
#include "decoder/media_input.h"
#include "thumbnails/png_thumbnail.h"
#include "decoder/semi_planar.h"

namespace tarnvel {

namespace {

// The shape of the decoded frame's pixels: the stream's or the frame's, as the library judges
// (containers often carry it where the codec does not). Read from the decoded frame: a hardware
// transfer need not carry it over.
AVRational pixel_shape(DecoderSession& session) {
  MediaInput& media = session.media;
  AVStream* stream = media.demuxer->streams[media.stream_index];
  return av_guess_sample_aspect_ratio(media.demuxer.get(), stream, session.decoded.get());
}

// `frame`, the system-memory copy of the decoded frame `number`, as a thumbnail.
Result<FrameThumbnail> thumbnail_of(DecoderSession& session, const AVFrame& frame,
                                    std::uint64_t number, std::uint32_t max_width) {
  const std::string label = "frame " + std::to_string(number);
  const ThumbnailSize size = thumbnail_size(static_cast<std::uint32_t>(std::max(frame.width, 0)),
                                            static_cast<std::uint32_t>(std::max(frame.height, 0)),
                                            pixel_shape(session), max_width);
  if (size.width == 0) return failure("no thumbnail of empty " + label);

  const AVFrame* source = &frame;
  // libswscale misreads some semi-planar layouts at some sizes (see planar_twin).
  if (const AVPixelFormat twin = planar_twin(static_cast<AVPixelFormat>(frame.format));
      twin != AV_PIX_FMT_NONE) {
    Result<const AVFrame*> repacked = session.gray.repacker.repack(frame, twin);
    if (!repacked) {
      return std::unexpected(Error::wrapping("failed to make thumbnail of " + label,
                                             std::move(repacked.error())));
    }
    source = *repacked;
  }
  Result<std::string> png = encode_png_thumbnail(*source, size);
  if (!png) {
    return std::unexpected(
        Error::wrapping("failed to make thumbnail of " + label, std::move(png.error())));
  }
  return FrameThumbnail{number, size.width, size.height, std::move(*png)};
}

}  // namespace

Status decode_frame_thumbnails(const DetectionSettings& settings, RunInterrupt& interrupt,
                               std::span<const std::uint64_t> frames, std::uint32_t max_width,
                               const ThumbnailSink& sink) {
  if (frames.empty()) return {};
  Result<MediaInput> media = open_media(settings, &interrupt);
  if (!media) return std::unexpected(std::move(media.error()));
  const bool hardware_active = media->hardware_active();
  Result<DecoderSession> created = DecoderSession::create(std::move(*media));
  if (!created) return std::unexpected(std::move(created.error()));
  DecoderSession& session = *created;

  std::uint64_t number = 0;  // of the frame being handed over, counted as a detection run does
  std::size_t wanted = 0;    // index in `frames` of the next frame to convert
  bool complete = false;
  const auto take = [&](AVFrame&) -> Status {
    const std::uint64_t current = number++;
    if (current != frames[wanted]) return {};
    Result<const AVFrame*> in_memory = frame_in_system_memory(session, hardware_active);
    if (!in_memory) return std::unexpected(std::move(in_memory.error()));
    Result<FrameThumbnail> thumbnail = thumbnail_of(session, **in_memory, current, max_width);
    if (!thumbnail) return std::unexpected(std::move(thumbnail.error()));
    if (Status taken = sink(std::move(*thumbnail)); !taken) return taken;
    if (++wanted < frames.size()) return {};
    // Nothing after the last wanted frame is needed; this ends the frame loop and is never
    // reported.
    complete = true;
    return failure("thumbnail pass complete");
  };
  Status decoded = decode_frames(session.media, *session.decoded, &interrupt, take);
  if (complete) return {};
  if (!decoded) return decoded;
  return failure("frame " + std::to_string(frames[wanted]) + " missing from the second decoding");
}

}  // namespace tarnvel
