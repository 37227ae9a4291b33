/*
 * Takes the frames a decoder has ready through to the detector and works out how far the run has
 * come. Each pass of the drain loop receives one frame, turns it into a luma picture, lets
 * observe_frame judge it with the shared state and outputs, and then reports progress if a hook is
 * set. StreamLength supplies the fraction, from the frame count if known, else from timestamps.
 */
#include "decoder/frame_drain.h"

#include <algorithm>

namespace tarnvel {

namespace {

// "Try again after more input". Windows' errno.h gives EWOULDBLOCK its own value, and decoders
// built there may answer with either.
bool decoder_needs_input(int rc) {
  return rc == AVERROR(EAGAIN) || rc == AVERROR(EWOULDBLOCK);
}

double seconds(std::int64_t ticks, AVRational base) {
  return static_cast<double>(ticks) * av_q2d(base);
}

}  // namespace

StreamLength StreamLength::of(const MediaInput& media) {
  StreamLength length;
  const AVFormatContext& demuxer = *media.demuxer;
  const AVStream& stream = *demuxer.streams[media.stream_index];
  length.time_base = stream.time_base;
  // Zero means the count is unknown, so the field stays empty, which also keeps fraction() from
  // dividing by zero.
  if (stream.nb_frames > 0) length.frame_count = static_cast<std::uint64_t>(stream.nb_frames);
  if (stream.start_time != AV_NOPTS_VALUE)
    length.start_seconds = seconds(stream.start_time, stream.time_base);
  if (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE) {
    length.duration_seconds = seconds(stream.duration, stream.time_base);
  } else if (demuxer.duration > 0 && demuxer.duration != AV_NOPTS_VALUE) {
    // The container's duration counts in AV_TIME_BASE units, not in the stream's time base.
    length.duration_seconds = seconds(demuxer.duration, AVRational{1, AV_TIME_BASE});
  }
  return length;
}

std::optional<double> StreamLength::fraction(std::uint64_t frames_done,
                                             std::int64_t timestamp) const {
  if (frame_count) {
    // A container can understate its count: 210 frames of a stated 200 would give 1.05 without the
    // cap.
    return std::min(1.0, static_cast<double>(frames_done) / static_cast<double>(*frame_count));
  }
  if (duration_seconds && *duration_seconds > 0.0 && timestamp != AV_NOPTS_VALUE &&
      time_base.den != 0) {
    // With a start of 2 s and a duration of 10 s, a timestamp of 7 s gives 0.5; one before the
    // start comes out negative and is clamped to 0.
    const double done = (seconds(timestamp, time_base) - start_seconds) / *duration_seconds;
    return std::clamp(done, 0.0, 1.0);
  }
  return std::nullopt;
}

Status drain_decoded_frames(DecoderSession& session, bool hardware_active,
                            DetectionContext& context) {
  AVCodecContext* decoder = session.media.decoder.get();
  for (;;) {
    // Receiving releases the slot's previous frame first, so a plane located in it is good for
    // this pass only.
    const int rc = avcodec_receive_frame(decoder, session.decoded.get());
    if (rc == AVERROR_EOF || decoder_needs_input(rc)) return {};
    if (rc < 0) return std::unexpected(Error::with_code("failed to receive frame", rc));

    Result<const AVFrame*> current = frame_in_system_memory(session, hardware_active);
    if (!current) return std::unexpected(std::move(current.error()));
    LumaFrame* picture = &context.reduced;
    if (context.settings.native_res) {
      if (Status extracted = extract_luma(session, **current); !extracted) return extracted;
      picture = &session.luma;
    } else {
      Result<LumaPlane> plane = locate_luma(session, **current);
      if (!plane) return std::unexpected(std::move(plane.error()));
      const AnalysisSize size = analysis_size(plane->width, plane->height);
      context.reducer.reduce(*plane, size.width, size.height, context.reduced);
    }
    observe_frame(context.state, context.outputs, *picture, context.settings);

    if (context.progress) {
      // Read after observe_frame, so that a flag it adds for this frame is counted.
      const std::uint64_t done = context.outputs.keyframe_flags.size();
      context.progress(ProgressReport{
          done, context.length.fraction(done, session.decoded->best_effort_timestamp)});
    }
  }
}

}  // namespace tarnvel
