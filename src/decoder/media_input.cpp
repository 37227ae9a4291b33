#include "decoder/media_input.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

#include "decoder/input_options.h"
#include "decoder/media_errors.h"

namespace tarnvel {

namespace {

// The library's form of RunInterrupt::check(), for AVFormatContext::interrupt_callback.
int poll_interrupt(void* interrupt) {
  auto* run = static_cast<RunInterrupt*>(interrupt);
  return run->check() || run->read_expired() ? 1 : 0;
}

// Binds the decoder to the first device of type `hwdec` that can be created for one of the
// codec's device-context configurations, and records the pixel format that configuration uses.
Status set_up_hardware(MediaInput& media, const AVCodec& codec, const std::string& hwdec) {
  // FFmpeg only sees the text up to a NUL, so a name holding one would be looked up as
  // something other than what the caller wrote.
  if (hwdec.find('\0') != std::string::npos) return failure("invalid --hwdec value");

  const AVHWDeviceType type = av_hwdevice_find_type_by_name(hwdec.c_str());
  if (type == AV_HWDEVICE_TYPE_NONE) return failure("unknown --hwdec: " + hwdec);

  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(&codec, i);
    if (config == nullptr) {
      return std::unexpected(
          Error::wrapping("failed to enable hardware decoding (--hwdec " + hwdec + ")",
                          Error("failed to enable hardware decoding")));
    }
    if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) == 0 ||
        config->device_type != type) {
      continue;
    }
    AVBufferRef* created = nullptr;
    // A configuration whose device cannot be created is no verdict on the next one.
    if (av_hwdevice_ctx_create(&created, type, nullptr, nullptr, 0) < 0) continue;
    BufferRefPtr device(created);

    media.hw_format = std::make_unique<HwFormat>(HwFormat{config->pix_fmt});
    // The decoder context takes over our reference; it unrefs it when it is freed.
    media.decoder->hw_device_ctx = device.release();
    media.decoder->get_format = get_format;
    media.decoder->opaque = media.hw_format.get();
    return {};
  }
}

}  // namespace

int frame_thread_count(int width, int height, AVPixelFormat format, int processors) {
  if (width <= 0 || height <= 0) return 0;
  // As FFmpeg chooses: one thread per processor and one more, within its limit.
  const int automatic = processors > 1 ? std::min(processors + 1, kMaxAutomaticFrameThreads) : 1;
  std::int64_t picture_bytes =
      format == AV_PIX_FMT_NONE ? -1 : av_image_get_buffer_size(format, width, height, 1);
  if (picture_bytes <= 0) picture_bytes = std::int64_t{width} * height * 8;
  const std::uint64_t fitting =
      kFrameThreadMemoryBudget / static_cast<std::uint64_t>(picture_bytes);
  if (fitting >= static_cast<std::uint64_t>(automatic)) return 0;
  return std::max(1, static_cast<int>(fitting));
}

AVPixelFormat get_format(AVCodecContext* context, const AVPixelFormat* offered) {
  if (context == nullptr || context->opaque == nullptr || offered == nullptr) {
    return AV_PIX_FMT_NONE;
  }
  const AVPixelFormat wanted = static_cast<const HwFormat*>(context->opaque)->pixel_format;
  for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == wanted) return *format;
  }
  return AV_PIX_FMT_NONE;
}

Result<MediaInput> open_media(const DetectionSettings& settings, RunInterrupt* interrupt) {
  const std::string& input = settings.input;
  const std::string open_failed = "failed to open input: " + input;
  // The demuxer takes a C string, which would silently open a truncated path.
  if (input.find('\0') != std::string::npos) return failure(open_failed, AVERROR(EINVAL));

  MediaInput media;
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) return failure(open_failed, AVERROR(ENOMEM));
  // Set before opening, so that a source which never answers can be interrupted from the start.
  if (interrupt != nullptr) opened->interrupt_callback = AVIOInterruptCB{&poll_interrupt, interrupt};
  DictionaryPtr options;
  std::string name = input;
  if (settings.io_timeout_seconds) {
    const double seconds = *settings.io_timeout_seconds;
    if (const int set = add_read_timeout(options, input, seconds); set < 0) {
      avformat_free_context(opened);
      return failure(open_failed, set);
    }
    name = name_with_read_timeout(input, seconds);
  }
  AVDictionary* option_list = options.release();
  // On failure avformat_open_input frees the context itself and leaves `opened` null.
  int rc = avformat_open_input(&opened, name.c_str(), nullptr,
                               option_list != nullptr ? &option_list : nullptr);
  options.reset(option_list);  // what the demuxer did not take
  if (rc < 0) return failure(open_failed, rc);
  media.demuxer.reset(opened);

  rc = avformat_find_stream_info(media.demuxer.get(), nullptr);
  if (rc < 0) return failure(open_failed, rc);

  rc = av_find_best_stream(media.demuxer.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (rc < 0) return failure("no video stream found");
  const AVStream* stream = media.demuxer->streams[rc];
  media.stream_index = stream->index;

  media.decoder.reset(avcodec_alloc_context3(nullptr));
  if (!media.decoder) return failure("failed to create decoder context", AVERROR(ENOMEM));
  rc = avcodec_parameters_to_context(media.decoder.get(), stream->codecpar);
  if (rc < 0) return failure("failed to create decoder context", rc);

  const AVCodec* codec = avcodec_find_decoder(media.decoder->codec_id);
  if (codec == nullptr) return failure("failed to find video decoder");

  // The library picks the number of threads, unless pictures so large that its choice would
  // keep gigabytes in flight.
  media.decoder->thread_count =
      frame_thread_count(stream->codecpar->width, stream->codecpar->height,
                         static_cast<AVPixelFormat>(stream->codecpar->format), av_cpu_count());
  media.decoder->thread_type = FF_THREAD_FRAME;

  if (settings.hwdec) {
    if (Status hardware = set_up_hardware(media, *codec, *settings.hwdec); !hardware) {
      return std::unexpected(std::move(hardware.error()));
    }
  }

  if (!av_codec_is_decoder(codec)) {
    return failure("failed to open video decoder", AVERROR_DECODER_NOT_FOUND);
  }
  rc = avcodec_open2(media.decoder.get(), codec, nullptr);
  if (rc != 0) return failure("failed to open video decoder", rc);
  if (media.decoder->codec_type != AVMEDIA_TYPE_VIDEO) {
    return failure("failed to open video decoder", AVERROR_INVALIDDATA);
  }
  return media;
}

}  // namespace tarnvel
