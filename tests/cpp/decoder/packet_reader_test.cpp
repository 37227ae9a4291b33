/*
 * Tests reading packets from inputs that fail, stall or end, in two layers. The first layer runs
 * read_next_packet on a real demuxer: FailingSource supplies bytes from memory through a custom
 * I/O context, and CustomDemuxer joins the two, so a test decides where reads break and whether
 * seeking works. The second layer runs read_with_retries on scripted results with recorded pauses,
 * which lets the limits be checked exactly and without waiting. In both, an end of input is a
 * normal outcome and giving up is an error.
 */
#include "decoder/packet_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/media.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace tarnvel {
namespace {

// A source that serves the first `good_bytes` of a file and then fails every read with EIO,
// like a disk or share that has gone away.
struct FailingSource {
  std::vector<std::uint8_t> bytes;
  // Less than the size of bytes makes reads fail with EIO from that point; equal to it gives a
  // normal end of file.
  std::size_t good_bytes = 0;
  std::size_t position = 0;

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<FailingSource*>(opaque);
    const std::size_t end = std::min(source->good_bytes, source->bytes.size());
    // The end is signalled by an error code and not by a count of 0, as FFmpeg requires of read
    // callbacks. With 100 bytes of which 50 are good, a read at position 50 gives EIO; with all
    // 100 good, a read at 100 gives AVERROR_EOF.
    if (source->position >= end)
      return source->good_bytes < source->bytes.size() ? AVERROR(EIO) : AVERROR_EOF;
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(size), end - source->position);
    std::memcpy(buffer, source->bytes.data() + source->position, count);
    source->position += count;
    return static_cast<int>(count);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<FailingSource*>(opaque);
    const auto size = static_cast<std::int64_t>(source->bytes.size());
    // A question about the size, not a move, so the position must stay as it is. The full size is
    // reported even when only part of it can be read.
    if (whence == AVSEEK_SIZE) return size;
    const std::int64_t base = whence == SEEK_CUR   ? static_cast<std::int64_t>(source->position)
                              : whence == SEEK_END ? size
                                                   : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
    // A target equal to the size is allowed, as is one beyond good_bytes; it is the read there
    // that fails.
    if (base + offset < 0 || base + offset > size) return AVERROR(EINVAL);
    source->position = static_cast<std::size_t>(base + offset);
    return base + offset;
  }
};

struct AvioFreer {
  void operator()(AVIOContext* io) const {
    // Freeing the context does not free its buffer, so that goes first. It is taken from the
    // context because the library may have replaced the one it was given.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// A demuxer reading from `source` through a custom I/O context.
struct CustomDemuxer {
  // Declared before the demuxer so that it is destroyed after it: the demuxer's pb points into
  // this context until it is closed. The source is held by address too and must outlive the whole
  // object.
  std::unique_ptr<AVIOContext, AvioFreer> io;
  DemuxerPtr demuxer;

  explicit CustomDemuxer(FailingSource& source, bool seekable = true) {
    constexpr int kBufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    io.reset(avio_alloc_context(buffer, kBufferSize, 0, &source, FailingSource::read, nullptr,
                                seekable ? FailingSource::seek : nullptr));
    AVFormatContext* context = avformat_alloc_context();
    context->pb = io.get();
    // Tells the library that the caller owns pb, so closing the demuxer leaves it to AvioFreer.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure avformat_open_input frees the context itself, so it is handed to the owner only
    // on success. A null demuxer is how the tests see a failed open.
    if (avformat_open_input(&context, nullptr, nullptr, nullptr) == 0) demuxer.reset(context);
  }
};

class PacketReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory is needed only while the clip is read into memory; the tests work on the
    // bytes. A transport stream has no index at its end, so the first half of it can still be
    // demuxed.
    testing::TempDir dir;
    testing::ClipRecipe recipe;
    recipe.shots = {{"testsrc2", 30}};
    const auto path = testing::make_video(dir / "clip.ts", recipe);
    std::ifstream file(path, std::ios::binary);
    bytes_ = std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
  }

  // Reads until the end or a failure; returns the number of packets and the outcome.
  static std::pair<int, Result<ReadOutcome>> read_all(AVFormatContext& demuxer) {
    PacketPtr packet = make_packet();
    int packets = 0;
    for (;;) {
      Result<ReadOutcome> read = read_next_packet(demuxer, *packet);
      if (!read || *read == ReadOutcome::EndOfInput) return {packets, std::move(read)};
      ++packets;
      // Releases the packet's data before the same packet is filled again.
      av_packet_unref(packet.get());
    }
  }

  static std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> PacketReader::bytes_;

TEST_F(PacketReader, ReadsEveryPacketUpToTheEnd) {
  FailingSource source{bytes_, bytes_.size()};
  CustomDemuxer input(source);
  ASSERT_TRUE(input.demuxer);
  auto [packets, outcome] = read_all(*input.demuxer);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, ReadOutcome::EndOfInput);
  EXPECT_EQ(packets, 30);
}

TEST_F(PacketReader, GivesUpOnASourceThatKeepsFailing) {
  // Half the bytes are good, so some of the 30 packets arrive before the reads turn to EIO.
  FailingSource source{bytes_, bytes_.size() / 2};
  CustomDemuxer input(source);
  ASSERT_TRUE(input.demuxer);
  auto [packets, outcome] = read_all(*input.demuxer);
  ASSERT_FALSE(outcome);
  EXPECT_GT(packets, 0);
  EXPECT_LT(packets, 30);
  EXPECT_EQ(outcome.error().message(), "failed to read video packets from input");
  EXPECT_EQ(outcome.error().cause_code(), AVERROR(EIO));
  EXPECT_EQ(classify_error(outcome.error().message()), ErrorCategory::Decode);
}

// Counts the library's error messages while it lives.
class ErrorLogCount {
 public:
  ErrorLogCount() {
    // The count is static because the log callback has no argument for user data, so it must be
    // cleared for each new counter. Two counters alive at once would share it, as they would the
    // process-wide callback.
    count_ = 0;
    av_log_set_callback(&ErrorLogCount::count);
  }
  ~ErrorLogCount() { av_log_set_callback(av_log_default_callback); }
  int value() const { return count_; }

 private:
  static void count(void*, int level, const char*, va_list) {
    // Lower levels are more severe, so this takes in fatal and panic messages as well as errors.
    if (level <= AV_LOG_ERROR) ++count_;
  }
  static inline int count_ = 0;
};

// An MP4 with its index at the end, from a source that cannot seek back to the samples (a
// pipe): every read fails the same way at the same place, so the run ends after a few attempts
// instead of a thousand, each of which the demuxer reports.
TEST(PacketReaderOnAPipe, EndsPromptlyWhenTheDemuxerCannotGetBackToTheSamples) {
  testing::TempDir dir;
  testing::ClipRecipe recipe;
  recipe.shots = {{"testsrc2", 10}};
  const auto path = testing::make_video(dir / "index_last.mp4", recipe);
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
  // The bytes are all good here, so the failure comes from the missing seek and not from EIO.
  FailingSource source{bytes, bytes.size()};
  CustomDemuxer input(source, /*seekable=*/false);
  ASSERT_TRUE(input.demuxer);
  ASSERT_GE(avformat_find_stream_info(input.demuxer.get(), nullptr), 0);

  // Created after the open and the stream search so that messages from those steps are not counted
  // against the read limit.
  ErrorLogCount errors;
  PacketPtr packet = make_packet();
  Result<ReadOutcome> read = read_next_packet(*input.demuxer, *packet);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "failed to read video packets from input");
  EXPECT_LE(errors.value(), kMaxUnchangedReadFailures);
}

// The retry policy on scripted read results: the last entry repeats for ever.
struct ScriptedReads {
  std::vector<ReadAttempt> script;
  int attempts = 0;
  std::vector<int> pauses_ms;

  Result<ReadOutcome> run() {
    return read_with_retries(
        [this] {
          // Attempts go on counting past the end of the script while the index stays on the last
          // entry: with two entries, attempts 0, 1, 2, 3 read entries 0, 1, 1, 1. The script must
          // not be empty, or size() - 1 would wrap round.
          const std::size_t at = std::min<std::size_t>(attempts++, script.size() - 1);
          return script[at];
        },
        [this](std::chrono::milliseconds pause) {
          // Records the pause instead of sleeping, so the rows that block do not slow the test.
          pauses_ms.push_back(static_cast<int>(pause.count()));
        });
  }
};

std::vector<ReadAttempt> repeated(int count, int result, std::int64_t position = 100,
                                  std::int64_t advance = 0) {
  std::vector<ReadAttempt> reads;
  // With an advance of 188 the positions are 100, 288, 476 and so on, an input that moves between
  // failures; with 0 it stands still.
  for (int i = 0; i < count; ++i) reads.push_back({result, position + i * advance});
  return reads;
}

std::vector<ReadAttempt> then(std::vector<ReadAttempt> reads, ReadAttempt last) {
  reads.push_back(last);
  return reads;
}

TEST(ReadRetries, WaitForDataAndSkipDamageButEndWhatCannotChange) {
  constexpr ReadAttempt kPacket{0, 500};
  const int eagain = AVERROR(EAGAIN);
  struct Case {
    const char* name;
    std::vector<ReadAttempt> script;
    bool packet;       // else a failure
    int failure_code;  // of the failure
    int attempts;
    std::vector<int> first_pauses_ms;  // the first few pauses
    int pause_count;
  };
  // Blocked reads pause, doubling from 1 ms up to 50, and the first read comes on top of the
  // retries, hence the + 1. Other errors retry at once: the stricter limit applies while the
  // position stands still, the larger one when it moves. The endless damage row has five entries
  // to spare, so the limit is reached before the last entry starts repeating at one position.
  const Case cases[] = {
      {"would block, then data",
       then(repeated(5, eagain), kPacket),
       true,
       0,
       6,
       {1, 2, 4, 8, 16},
       5},
      {"EWOULDBLOCK spelled apart",
       then(repeated(3, AVERROR(EWOULDBLOCK)), kPacket),
       true,
       0,
       4,
       {1, 2, 4},
       3},
      {"would block for ever",
       repeated(1, eagain),
       false,
       eagain,
       kMaxWouldBlockRetries + 1,
       {1, 2, 4, 8, 16, 32, 50, 50},
       kMaxWouldBlockRetries},
      {"same error, input not moving",
       repeated(1, AVERROR(EIO)),
       false,
       AVERROR(EIO),
       kMaxUnchangedReadFailures,
       {},
       0},
      {"same error a few times, then data",
       then(repeated(kMaxUnchangedReadFailures - 1, AVERROR(EIO)), kPacket),
       true,
       0,
       kMaxUnchangedReadFailures,
       {},
       0},
      {"damaged stretch, then data",
       then(repeated(30, AVERROR_INVALIDDATA, 100, 188), kPacket),
       true,
       0,
       31,
       {},
       0},
      {"damage without end",
       repeated(kMaxConsecutiveReadFailures + 5, AVERROR_INVALIDDATA, 100, 188),
       false,
       AVERROR_INVALIDDATA,
       kMaxConsecutiveReadFailures,
       {},
       0},
      {"end of input", repeated(1, AVERROR_EOF), true, 0, 1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReads reads{c.script, 0, {}};
    Result<ReadOutcome> outcome = reads.run();
    ASSERT_EQ(static_cast<bool>(outcome), c.packet);
    if (outcome) {
      // End of input also counts as success in the table, so the last scripted result tells which
      // of the two outcomes to expect.
      EXPECT_EQ(*outcome, c.script.back().result == AVERROR_EOF ? ReadOutcome::EndOfInput
                                                                : ReadOutcome::Packet);
    } else {
      EXPECT_EQ(outcome.error().message(), "failed to read video packets from input");
      EXPECT_EQ(outcome.error().cause_code(), c.failure_code);
    }
    EXPECT_EQ(reads.attempts, c.attempts);
    // Fatal, because the comparison below reads as many recorded pauses as the row lists and would
    // run past the end of a shorter vector.
    ASSERT_EQ(static_cast<int>(reads.pauses_ms.size()), c.pause_count);
    EXPECT_TRUE(
        std::equal(c.first_pauses_ms.begin(), c.first_pauses_ms.end(), reads.pauses_ms.begin()));
    for (int pause : reads.pauses_ms) EXPECT_LE(pause, 50) << "pauses stay short";
  }
}

}  // namespace
}  // namespace tarnvel
