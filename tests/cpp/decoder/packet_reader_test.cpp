#include "decoder/packet_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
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

const bool kQuietLibraries = (av_log_set_level(AV_LOG_QUIET), true);

// A source that serves the first `good_bytes` of a file and then fails every read with EIO,
// like a disk or share that has gone away.
struct FailingSource {
  std::vector<std::uint8_t> bytes;
  std::size_t good_bytes = 0;
  std::size_t position = 0;

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<FailingSource*>(opaque);
    const std::size_t end = std::min(source->good_bytes, source->bytes.size());
    if (source->position >= end)
      return source->good_bytes < source->bytes.size() ? AVERROR(EIO) : AVERROR_EOF;
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(size), end - source->position);
    std::memcpy(buffer, source->bytes.data() + source->position, count);
    source->position += count;
    return static_cast<int>(count);
  }
};

struct AvioFreer {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// A demuxer reading from `source` through a custom I/O context.
struct CustomDemuxer {
  std::unique_ptr<AVIOContext, AvioFreer> io;
  DemuxerPtr demuxer;

  explicit CustomDemuxer(FailingSource& source) {
    constexpr int kBufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    io.reset(
        avio_alloc_context(buffer, kBufferSize, 0, &source, FailingSource::read, nullptr, nullptr));
    AVFormatContext* context = avformat_alloc_context();
    context->pb = io.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&context, nullptr, nullptr, nullptr) == 0) demuxer.reset(context);
  }
};

class PacketReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::TempDir dir;
    testing::VideoSpec spec;
    spec.shots = {{"testsrc2", 30}};
    const auto path = testing::make_video(dir / "clip.ts", spec);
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

}  // namespace
}  // namespace tarnvel
