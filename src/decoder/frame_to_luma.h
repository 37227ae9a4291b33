#pragma once

#include <cstdint>
#include <vector>

#include "common/errors.h"
#include "common/luma_frame.h"
#include "decoder/ffmpeg_owners.h"

namespace tarnvel {

// The largest analysis picture when the run does not ask for the native resolution.
inline constexpr std::uint32_t kAnalysisMaxWidth = 160;
inline constexpr std::uint32_t kAnalysisMaxHeight = 96;

// True for the twelve formats whose first plane already is full-resolution 8-bit luma.
bool is_direct_luma_format(int pixel_format);

// Fills `luma` (resized to width x height first, whatever happens next) with the first plane of
// `frame`, rows packed. Failures are plain messages about the plane's layout.
Status copy_luma_plane(const AVFrame& frame, LumaFrame& luma);

// The first plane of a frame where it lies, after the checks copy_luma_plane makes. Row y
// starts at data + y * stride; a bottom-up plane (stored last row first) has a negative stride
// and `data` pointing at its top row, as FFmpeg lays such planes out.
struct LumaPlane {
  const std::uint8_t* data = nullptr;
  std::int64_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<LumaPlane> checked_luma_plane(const AVFrame& frame);

struct AnalysisSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const AnalysisSize&, const AnalysisSize&) = default;
};

// The analysis size for a decoded width x height: at most 160 x 96, never enlarged, aspect
// ratio kept up to rounding down; 0 x 0 when either side is 0.
AnalysisSize analysis_size(std::uint32_t width, std::uint32_t height);

// Nearest-neighbour reduction that keeps its index tables between frames, so a run of pictures
// of one size builds them once and allocates nothing per frame.
class PictureReducer {
 public:
  // Fills `reduced` with the top-left source pixel of each of the width x height cells.
  void reduce(const LumaFrame& source, std::uint32_t width, std::uint32_t height,
              LumaFrame& reduced);
  void reduce(const LumaPlane& source, std::uint32_t width, std::uint32_t height,
              LumaFrame& reduced);

 private:
  void build_tables(std::uint32_t source_width, std::uint32_t source_height,
                    std::int64_t source_stride, std::uint32_t width, std::uint32_t height);

  std::vector<std::uint64_t> columns_;  // source column of each target column
  std::vector<std::int64_t> rows_;      // offset from the top row of the source row of each
                                        // target row (negative for a bottom-up plane)
  std::uint32_t source_width_ = 0;
  std::uint32_t source_height_ = 0;
  std::int64_t source_stride_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// One-off reduction of `source` to width x height into `reduced`.
void reduce_picture(const LumaFrame& source, std::uint32_t width, std::uint32_t height,
                    LumaFrame& reduced);

}  // namespace tarnvel
