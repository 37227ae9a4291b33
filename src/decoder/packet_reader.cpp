/*
 * Pairs each av_read_frame result with the byte position, or -1 without an I/O context, so
 * read_with_retries can spot failures repeating at one place.
 */
#include "decoder/packet_reader.h"

#include <thread>

namespace tarnvel {

Result<ReadOutcome> read_next_packet(AVFormatContext& demuxer, AVPacket& packet) {
  return read_with_retries(
      [&] {
        const int rc = av_read_frame(&demuxer, &packet);
        if (rc < 0) av_packet_unref(&packet);
        return ReadAttempt{rc, demuxer.pb != nullptr ? avio_tell(demuxer.pb) : -1};
      },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace tarnvel
