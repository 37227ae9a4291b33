#include "decoder/packet_reader.h"

namespace tarnvel {

Result<ReadOutcome> read_next_packet(AVFormatContext& demuxer, AVPacket& packet) {
  int last_error = 0;
  for (int failures = 0; failures < kMaxConsecutiveReadFailures; ++failures) {
    const int rc = av_read_frame(&demuxer, &packet);
    if (rc >= 0) return ReadOutcome::Packet;
    if (rc == AVERROR_EOF) return ReadOutcome::EndOfInput;
    av_packet_unref(&packet);
    last_error = rc;
  }
  return std::unexpected(Error::with_code("failed to read video packets from input", last_error));
}

}  // namespace tarnvel
