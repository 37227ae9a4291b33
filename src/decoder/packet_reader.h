#pragma once

#include "common/errors.h"
#include "decoder/ffmpeg_owners.h"

namespace tarnvel {

// Consecutive failed reads (other than end of file) after which the input counts as broken.
// Demuxers report a damaged stretch as a failed read and carry on behind it on the next one, so
// a read error alone does not end a run; a source that fails this many times in a row without
// delivering a single packet is not going to recover, and retrying it further would only spin.
inline constexpr int kMaxConsecutiveReadFailures = 1000;

enum class ReadOutcome { Packet, EndOfInput };

// Reads the next packet of any stream into `packet`, retrying failed reads. Fails with
// "failed to read video packets from input" once kMaxConsecutiveReadFailures reads in a row
// have failed.
Result<ReadOutcome> read_next_packet(AVFormatContext& demuxer, AVPacket& packet);

}  // namespace tarnvel
