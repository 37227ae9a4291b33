/*
 * Turns frames with interleaved chroma into frames with three separate planes, without changing a
 * sample's value. planar_twin finds the target format by comparing the library's pixel format
 * descriptors, not from a hand-written list, and remembers the answers. repack then checks the
 * frame against that answer, derives a Layout from the descriptor, sizes the kept output frame and
 * runs the copy loop built for the sample size and byte order.
 */
#include "decoder/semi_planar.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "decoder/media_errors.h"

namespace tarnvel {

namespace {

// libswscale's SIMD paths prefer this alignment, as for the GRAY8 frames.
constexpr int kRepackedFrameAlignment = 32;

constexpr std::uint64_t kNotYuvFlags =
    AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
    AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_ALPHA;

// Requiring exactly three components leaves out gray formats, which have no chroma to separate.
bool is_plain_yuv(const AVPixFmtDescriptor& d) {
  return (d.flags & kNotYuvFlags) == 0 && (d.flags & AV_PIX_FMT_FLAG_PLANAR) != 0 &&
         d.nb_components == 3;
}

// Luma in plane 0, both chroma components interleaved in plane 1.
bool is_semi_planar(const AVPixFmtDescriptor& d) {
  return is_plain_yuv(d) && d.comp[0].plane == 0 && d.comp[1].plane == 1 && d.comp[2].plane == 1;
}

// A 10-bit sample takes two bytes, as does a 16-bit one; 8 bits and fewer take one.
int sample_bytes(int depth) {
  return depth > 8 ? 2 : 1;
}

// Three planes, one component each, samples in the low bits and nothing between them. The
// full-range YUVJ formats have the same layout but another meaning for the scaler.
bool is_twin_of(const AVPixFmtDescriptor& planar, const AVPixFmtDescriptor& semi) {
  if (!is_plain_yuv(planar) || std::string_view(planar.name).starts_with("yuvj")) return false;
  // Subsampling and byte order must agree because the copy neither resamples chroma nor swaps
  // bytes; only the position of the samples may differ.
  if (planar.log2_chroma_w != semi.log2_chroma_w || planar.log2_chroma_h != semi.log2_chroma_h ||
      (planar.flags & AV_PIX_FMT_FLAG_BE) != (semi.flags & AV_PIX_FMT_FLAG_BE)) {
    return false;
  }
  const int depth = semi.comp[0].depth;
  for (int c = 0; c < 3; ++c) {
    const AVComponentDescriptor& component = planar.comp[c];
    // For P010, with depth 10, this asks for 2-byte steps and shift 0, which YUV420P10 meets. A
    // semi-planar candidate fails at its third component, which lies in plane 1 and not 2.
    if (component.plane != c || component.depth != depth || component.shift != 0 ||
        component.offset != 0 || component.step != sample_bytes(depth)) {
      return false;
    }
  }
  return true;
}

AVPixelFormat find_twin(AVPixelFormat format) {
  const AVPixFmtDescriptor* semi = av_pix_fmt_desc_get(format);
  if (semi == nullptr || !is_semi_planar(*semi)) return AV_PIX_FMT_NONE;
  // The first match in the library's descriptor order wins.
  for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d != nullptr;
       d = av_pix_fmt_desc_next(d)) {
    if (is_twin_of(*d, *semi)) return av_pix_fmt_desc_get_id(d);
  }
  return AV_PIX_FMT_NONE;
}

template <bool BigEndian>
unsigned read_sample(const std::uint8_t* p) {
  // The bytes 0x12 0x34 read as 0x1234 in big-endian order and as 0x3412 in little-endian order.
  return BigEndian ? (unsigned{p[0]} << 8) | p[1] : (unsigned{p[1]} << 8) | p[0];
}

template <bool BigEndian>
void write_sample(std::uint8_t* p, unsigned value) {
  p[BigEndian ? 0 : 1] = static_cast<std::uint8_t>(value >> 8);
  p[BigEndian ? 1 : 0] = static_cast<std::uint8_t>(value);
}

// How one semi-planar frame's samples sit in its two planes.
struct Layout {
  int bytes = 1;  // per sample
  int shift = 0;  // of the samples within their bytes
  int u_offset = 0;
  int v_offset = 1;
  int pair_step = 2;  // bytes from one chroma pair to the next
  int chroma_width = 0;
  int chroma_height = 0;
};

const std::uint8_t* row_of(const AVFrame& frame, int plane, int y) {
  // The row offset is widened before the multiplication, so a tall frame with long rows cannot
  // overflow int; a negative linesize steps upwards in memory.
  return frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
}
std::uint8_t* row_of(AVFrame& frame, int plane, int y) {
  return frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
}

// Expects planes already checked and an output already sized by repack. P010 keeps its 10 bits at
// the top of each 16-bit word, so white 1023 is stored as 0xFFC0 and the shift by 6 brings back
// 1023.
template <int Bytes, bool BigEndian>
void repack_planes(const AVFrame& in, AVFrame& out, const Layout& layout) {
  const int width = in.width;
  for (int y = 0; y < in.height; ++y) {
    const std::uint8_t* source = row_of(in, 0, y);
    std::uint8_t* target = row_of(out, 0, y);
    // Samples already in the low bits are copied a row at a time, since the two frames may pad
    // their rows differently.
    if (Bytes == 1 || layout.shift == 0) {
      std::memcpy(target, source, static_cast<std::size_t>(width) * Bytes);
    } else {
      for (int x = 0; x < width; ++x) {
        write_sample<BigEndian>(target + 2 * x,
                                read_sample<BigEndian>(source + 2 * x) >> layout.shift);
      }
    }
  }
  for (int y = 0; y < layout.chroma_height; ++y) {
    const std::uint8_t* pairs = row_of(in, 1, y);
    std::uint8_t* u = row_of(out, 1, y);
    std::uint8_t* v = row_of(out, 2, y);
    for (int x = 0; x < layout.chroma_width; ++x) {
      const std::uint8_t* pair = pairs + static_cast<std::ptrdiff_t>(x) * layout.pair_step;
      if constexpr (Bytes == 1) {
        // The offsets decide which byte is U: NV12 has U at 0 and V at 1, NV21 the reverse.
        u[x] = pair[layout.u_offset];
        v[x] = pair[layout.v_offset];
      } else {
        write_sample<BigEndian>(u + 2 * x,
                                read_sample<BigEndian>(pair + layout.u_offset) >> layout.shift);
        write_sample<BigEndian>(v + 2 * x,
                                read_sample<BigEndian>(pair + layout.v_offset) >> layout.shift);
      }
    }
  }
}

std::uint64_t magnitude(int linesize) {
  // Negated as unsigned, because negating the smallest int would overflow; -1920 gives 1920.
  return linesize < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{linesize})
                      : static_cast<std::uint64_t>(linesize);
}

}  // namespace

AVPixelFormat planar_twin(AVPixelFormat format) {
  // Built once: the descriptor walk is the same for every frame of a run.
  static const std::vector<AVPixelFormat> twins = [] {
    std::vector<AVPixelFormat> table(AV_PIX_FMT_NB, AV_PIX_FMT_NONE);
    for (int f = 0; f < AV_PIX_FMT_NB; ++f) table[f] = find_twin(static_cast<AVPixelFormat>(f));
    return table;
  }();
  if (format >= 0 && format < AV_PIX_FMT_NB) return twins[format];
  return find_twin(format);  // a format the library knows and these headers do not
}

Status PlanarRepacker::size_for(int width, int height, AVPixelFormat twin) {
  // A frame without a buffer never counts as a match, even if its size and format agree.
  if (repacked_ && repacked_->data[0] != nullptr && repacked_->width == width &&
      repacked_->height == height && repacked_->format == twin) {
    return {};
  }
  repacked_ = make_frame();
  if (!repacked_) return failure("failed to allocate repacked frame", AVERROR(ENOMEM));
  repacked_->format = twin;
  repacked_->width = width;
  repacked_->height = height;
  if (int rc = av_frame_get_buffer(repacked_.get(), kRepackedFrameAlignment); rc < 0) {
    // Dropped so that no frame without a buffer is kept after a failure; the next call starts
    // afresh.
    repacked_.reset();
    return failure("failed to allocate repacked frame", rc);
  }
  return {};
}

Result<const AVFrame*> PlanarRepacker::repack(const AVFrame& frame, AVPixelFormat twin) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* semi = av_pix_fmt_desc_get(format);
  // This also guarantees that the source is semi-planar, which the offsets and plane numbers used
  // below rely on.
  if (semi == nullptr || twin == AV_PIX_FMT_NONE || planar_twin(format) != twin) {
    return failure("frame is not in the semi-planar twin of its target", AVERROR(EINVAL));
  }
  Layout layout;
  layout.bytes = sample_bytes(semi->comp[0].depth);
  layout.shift = semi->comp[0].shift;
  layout.u_offset = semi->comp[1].offset;
  layout.v_offset = semi->comp[2].offset;
  layout.pair_step = semi->comp[1].step;
  // Rounded up, so an odd width keeps its last chroma column: 1921 pixels at half width give 961
  // pairs.
  layout.chroma_width = AV_CEIL_RSHIFT(frame.width, semi->log2_chroma_w);
  layout.chroma_height = AV_CEIL_RSHIFT(frame.height, semi->log2_chroma_h);

  // For P010 at 1920 pixels, luma needs 1920 * 2 = 3840 bytes a row and chroma 960 pairs * 4 =
  // 3840.
  const std::uint64_t luma_row = std::uint64_t(frame.width) * layout.bytes;
  const std::uint64_t chroma_row = std::uint64_t(layout.chroma_width) * layout.pair_step;
  if (frame.data[0] == nullptr || frame.data[1] == nullptr ||
      magnitude(frame.linesize[0]) < luma_row || magnitude(frame.linesize[1]) < chroma_row) {
    return failure("semi-planar frame planes too small for its size", AVERROR_INVALIDDATA);
  }
  if (Status sized = size_for(frame.width, frame.height, twin); !sized) {
    return std::unexpected(std::move(sized.error()));
  }

  const bool big_endian = (semi->flags & AV_PIX_FMT_FLAG_BE) != 0;
  if (layout.bytes == 1) {
    repack_planes<1, false>(frame, *repacked_, layout);
  } else if (big_endian) {
    repack_planes<2, true>(frame, *repacked_, layout);
  } else {
    repack_planes<2, false>(frame, *repacked_, layout);
  }
  // The repacker still owns this frame, and the next repack overwrites or replaces it, so the
  // caller must be done with it by then.
  return repacked_.get();
}

}  // namespace tarnvel
