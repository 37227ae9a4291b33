#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/errors.h"
#include "decoder/ffmpeg_owners.h"
#include "decoder/semi_planar.h"

namespace tarnvel {

// Size and pixel format of a picture as a scaler sees it.
struct ScalerGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  friend bool operator==(const ScalerGeometry&, const ScalerGeometry&) = default;
};

ScalerGeometry geometry_of(const AVFrame& frame);

// "YUV420P", "RGB24", ...: FFmpeg's name of the format in upper case, "NONE" for an unset one.
std::string pixel_format_label(AVPixelFormat format);

// Converts pictures of one geometry to GRAY8 at the same size.
class GrayScaler {
 public:
  enum class Outcome {
    Scaled,
    InputChanged,   // the picture is not of the geometry the scaler was made for
    OutputChanged,  // the destination frame is not a GRAY8 frame of the scaler's size
  };

  // Fails with "failed to create GRAY8 scaler" when libswscale refuses the conversion.
  static Result<GrayScaler> create(ScalerGeometry source);

  // Scales `source` into `destination`, giving it a buffer first when it has none. An error
  // is the FFmpeg code of a failed allocation or conversion.
  std::expected<Outcome, int> run(const AVFrame& source, AVFrame& destination) const;

  const ScalerGeometry& source() const { return source_; }
  const ScalerGeometry& destination() const { return destination_; }
  const SwsContext* context() const { return context_.get(); }

 private:
  GrayScaler(ScalerPtr context, ScalerGeometry source, ScalerGeometry destination)
      : context_(std::move(context)), source_(source), destination_(destination) {}

  ScalerPtr context_;
  ScalerGeometry source_;
  ScalerGeometry destination_;
};

// The conversion state of a run: one scaler and one GRAY8 frame per geometry, reused for as
// long as the converted pictures keep that geometry. Members are destroyed in reverse order:
// the frames first, then the scaler.
struct GrayConversion {
  std::optional<GrayScaler> scaler;
  std::optional<ScalerGeometry> scaler_input;  // what the present scaler was made for
  PlanarRepacker repacker;                     // semi-planar frames in their planar twin layout
  FramePtr scaled = make_frame();
};

// The GRAY8 version of `frame`, held in `conversion.scaled`; makes or replaces the scaler when
// the frame's geometry is not the one it was made for. A semi-planar frame is converted from its
// planar twin layout (see planar_twin), so the scaler is made for the twin; messages still name
// the frame's own format.
Result<const AVFrame*> convert_to_gray(GrayConversion& conversion, const AVFrame& frame);

}  // namespace tarnvel
