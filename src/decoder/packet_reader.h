#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "common/errors.h"
#include "decoder/ffmpeg_owners.h"
#include "decoder/media_errors.h"

namespace tarnvel {

// Consecutive failed reads (other than end of file) after which the input counts as broken.
// Demuxers report a damaged stretch as a failed read and carry on behind it on the next one, so
// a read error alone does not end a run; a source that fails this many times in a row without
// delivering a single packet is not going to recover, and retrying it further would only spin.
inline constexpr int kMaxConsecutiveReadFailures = 1000;

// A failure that comes back with the same code while the input has not moved (a demuxer that
// needs a seek its source cannot do, a connection that is gone) is not a damaged stretch being
// skipped: the next read would only fail the same way again.
inline constexpr int kMaxUnchangedReadFailures = 4;

// A source that would block has no data yet rather than no data at all; such reads are retried
// after a pause that starts short and doubles up to the longest, for at most this many retries
// in a row (about five seconds of waiting in all).
inline constexpr int kMaxWouldBlockRetries = 100;
inline constexpr std::chrono::milliseconds kFirstWouldBlockPause{1};
inline constexpr std::chrono::milliseconds kLongestWouldBlockPause{50};

enum class ReadOutcome { Packet, EndOfInput };

// Reads the next packet of any stream into `packet`, retrying failed reads within the bounds
// above. Fails with "failed to read video packets from input" once a bound is reached.
Result<ReadOutcome> read_next_packet(AVFormatContext& demuxer, AVPacket& packet);

// What one read attempt gave: av_read_frame's result, and the input's byte position after it.
struct ReadAttempt {
  int result = 0;
  std::int64_t position = -1;
};

// The retry policy of read_next_packet, over any source of attempts: `attempt()` reads once
// (clearing what a failed read left in the packet), `pause(duration)` waits before a would-block
// retry.
template <class Attempt, class Pause>
Result<ReadOutcome> read_with_retries(Attempt&& attempt, Pause&& pause) {
  ReadAttempt last{0, -1};
  int unchanged = 0;
  int would_block_retries = 0;
  std::chrono::milliseconds wait = kFirstWouldBlockPause;
  for (int failures = 0; failures < kMaxConsecutiveReadFailures; ++failures) {
    const ReadAttempt read = attempt();
    if (read.result >= 0) return ReadOutcome::Packet;
    if (read.result == AVERROR_EOF) return ReadOutcome::EndOfInput;
    if (would_block(read.result)) {
      if (++would_block_retries > kMaxWouldBlockRetries) {
        last = read;
        break;
      }
      pause(wait);
      wait = std::min(wait * 2, kLongestWouldBlockPause);
    } else {
      const bool same = read.result == last.result && read.position == last.position;
      unchanged = same ? unchanged + 1 : 1;
      if (unchanged >= kMaxUnchangedReadFailures) {
        last = read;
        break;
      }
    }
    last = read;
  }
  return std::unexpected(Error::with_code("failed to read video packets from input", last.result));
}

}  // namespace tarnvel
