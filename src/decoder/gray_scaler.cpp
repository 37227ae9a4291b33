#include "decoder/gray_scaler.h"

#include "decoder/semi_planar.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tarnvel {

namespace {

// libswscale's frame buffers are allocated with this alignment, which its SIMD paths prefer.
constexpr int kScaledFrameAlignment = 32;

std::string geometry_label(const ScalerGeometry& geometry) {
  return pixel_format_label(geometry.format) + " " + std::to_string(geometry.width) + "x" +
         std::to_string(geometry.height);
}

// Starts a fresh GRAY8 frame and a scaler for `geometry` together, as a pair that matches.
Status remake_scaler(GrayConversion& conversion, const ScalerGeometry& geometry) {
  conversion.scaled = make_frame();
  if (!conversion.scaled) {
    return std::unexpected(Error::with_code("failed to allocate GRAY8 frame", AVERROR(ENOMEM)));
  }
  Result<GrayScaler> created = GrayScaler::create(geometry);
  if (!created) return std::unexpected(std::move(created.error()));
  conversion.scaler.emplace(std::move(*created));
  conversion.scaler_input = geometry;
  return {};
}

}  // namespace

ScalerGeometry geometry_of(const AVFrame& frame) {
  return ScalerGeometry{static_cast<std::uint32_t>(frame.width),
                        static_cast<std::uint32_t>(frame.height),
                        static_cast<AVPixelFormat>(frame.format)};
}

std::string pixel_format_label(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  if (name == nullptr) {
    return format == AV_PIX_FMT_NONE ? "NONE" : "PIXFMT" + std::to_string(static_cast<int>(format));
  }
  std::string label(name);
  for (char& c : label) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return label;
}

Result<GrayScaler> GrayScaler::create(ScalerGeometry source) {
  const ScalerGeometry destination{source.width, source.height, AV_PIX_FMT_GRAY8};
  // sws_getContext asserts (ending the process) on some formats it cannot read, the unset
  // format among them, instead of returning null; ask first.
  if (sws_isSupportedInput(source.format) <= 0) {
    return std::unexpected(Error::with_code("failed to create GRAY8 scaler", AVERROR_INVALIDDATA));
  }
  SwsContext* context =
      sws_getContext(static_cast<int>(source.width), static_cast<int>(source.height), source.format,
                     static_cast<int>(destination.width), static_cast<int>(destination.height),
                     destination.format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (context == nullptr) {
    return std::unexpected(Error::with_code("failed to create GRAY8 scaler", AVERROR_INVALIDDATA));
  }
  return GrayScaler(ScalerPtr(context), source, destination);
}

std::expected<GrayScaler::Outcome, int> GrayScaler::run(const AVFrame& source,
                                                        AVFrame& destination) const {
  if (geometry_of(source) != source_) return Outcome::InputChanged;
  if (destination.data[0] == nullptr) {
    destination.format = destination_.format;
    destination.width = static_cast<int>(destination_.width);
    destination.height = static_cast<int>(destination_.height);
    // Scaling into a frame without a buffer would write through null planes.
    if (int rc = av_frame_get_buffer(&destination, kScaledFrameAlignment); rc < 0) {
      return std::unexpected(rc);
    }
  }
  if (geometry_of(destination) != destination_) return Outcome::OutputChanged;
  const int rows = sws_scale(context_.get(), source.data, source.linesize, 0, source.height,
                             destination.data, destination.linesize);
  // A refused conversion leaves the frame stale; judging it would judge the previous picture.
  if (rows < 0) return std::unexpected(rows);
  return Outcome::Scaled;
}

Result<const AVFrame*> convert_to_gray(GrayConversion& conversion, const AVFrame& frame) {
  // Messages name the frame as it was decoded: that format is what the caller's stream holds,
  // the planar twin is only how it reaches the scaler.
  const ScalerGeometry decoded = geometry_of(frame);
  const AVFrame* source = &frame;
  if (const AVPixelFormat twin = planar_twin(decoded.format);
      twin != AV_PIX_FMT_NONE && frame.width > 0 && frame.height > 0) {
    Result<const AVFrame*> repacked = conversion.repacker.repack(frame, twin);
    if (!repacked) {
      return std::unexpected(Error::wrapping(
          "failed to scale frame to GRAY8",
          Error::wrapping("failed to repack semi-planar frame (" + geometry_label(decoded) + ")",
                          std::move(repacked.error()))));
    }
    source = *repacked;
  }

  const ScalerGeometry wanted = geometry_of(*source);
  if (!conversion.scaler || !conversion.scaler_input || *conversion.scaler_input != wanted) {
    if (Status made = remake_scaler(conversion, wanted); !made) {
      return std::unexpected(Error::wrapping(
          "scaler unexpectedly missing",
          Error::wrapping("failed to create scaler (" + geometry_label(decoded) + ")",
                          std::move(made.error()))));
    }
  }

  std::expected<GrayScaler::Outcome, int> first =
      conversion.scaler->run(*source, *conversion.scaled);
  if (!first)
    return std::unexpected(Error::with_code("failed to scale frame to GRAY8", first.error()));
  if (*first == GrayScaler::Outcome::Scaled) return conversion.scaled.get();

  // The scaler or its frame no longer fit the picture: start both afresh, once.
  if (Status made = remake_scaler(conversion, wanted); !made) {
    return std::unexpected(Error::wrapping(
        "failed to recreate scaler after input change (" + geometry_label(decoded) + ")",
        std::move(made.error())));
  }
  std::expected<GrayScaler::Outcome, int> second =
      conversion.scaler->run(*source, *conversion.scaled);
  if (!second || *second != GrayScaler::Outcome::Scaled) {
    return std::unexpected(Error::with_code("failed to scale frame to GRAY8 after recreation",
                                            second ? AVERROR(EINVAL) : second.error()));
  }
  return conversion.scaled.get();
}

}  // namespace tarnvel
