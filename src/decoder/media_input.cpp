#include "decoder/media_input.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
}

#include "common/saturating.h"
#include "decoder/input_options.h"
#include "decoder/media_errors.h"
#include "tarnvel/file_identity.h"

namespace tarnvel {

namespace {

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

// Opens the input and chooses its video stream, whose record stays owned by the demuxer.
Result<const AVStream*> open_video_stream(MediaInput& media, const DetectionSettings& settings,
                                          RunInterrupt* interrupt, OpenHook opened) {
  const std::string& input = settings.input;
  const std::string open_failed = "failed to open input: " + input;
  // The demuxer takes a C string, which would silently open a truncated path.
  if (input.find('\0') != std::string::npos) return failure(open_failed, AVERROR(EINVAL));
  // POSIX systems open a folder and fail its first read, Windows refuses to open it ("Permission
  // denied"): both are told what it is.
  if (names_directory(input)) return failure(open_failed, AVERROR(EISDIR));

  media.watch = std::make_unique<InputWatch>(interrupt, std::move(opened));
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return failure(open_failed, AVERROR(ENOMEM));
  // Set before opening, so that a source which never answers can be interrupted from the start
  // and the input itself is reported.
  media.watch->install(*context);
  DictionaryPtr options;
  std::string name = input;
  if (settings.io_timeout_seconds) {
    const double seconds = *settings.io_timeout_seconds;
    if (const int set = add_read_timeout(options, input, seconds); set < 0) {
      avformat_free_context(context);
      return failure(open_failed, set);
    }
    name = name_with_read_timeout(input, seconds);
  }
  AVDictionary* option_list = options.release();
  // On failure avformat_open_input frees the context itself and leaves `context` null.
  int rc = avformat_open_input(&context, name.c_str(), nullptr,
                               option_list != nullptr ? &option_list : nullptr);
  options.reset(option_list);  // what the demuxer did not take
  if (rc < 0) return failure(open_failed, rc);
  media.demuxer.reset(context);
  if (!media.watch->check_demuxer(*media.demuxer, input)) {
    return failure(open_failed, AVERROR(EPERM));
  }

  rc = avformat_find_stream_info(media.demuxer.get(), nullptr);
  if (rc < 0) return failure(open_failed, rc);

  rc = av_find_best_stream(media.demuxer.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (rc < 0) return failure("no video stream found");
  const AVStream* stream = media.demuxer->streams[rc];
  media.stream_index = stream->index;
  return stream;
}

const AVStream* chosen_stream(const MediaInput& media) {
  if (!media.demuxer) return nullptr;
  for (unsigned i = 0; i < media.demuxer->nb_streams; ++i) {
    if (media.demuxer->streams[i]->index == media.stream_index) return media.demuxer->streams[i];
  }
  return nullptr;
}

// A fresh decoder context with the codec parameters of `stream`, as the decoder of `media`.
Status create_decoder_context(MediaInput& media, const AVStream& stream) {
  media.decoder.reset(avcodec_alloc_context3(nullptr));
  if (!media.decoder) return failure("failed to create decoder context", AVERROR(ENOMEM));
  const int rc = avcodec_parameters_to_context(media.decoder.get(), stream.codecpar);
  if (rc < 0) return failure("failed to create decoder context", rc);
  return {};
}

bool is_intra_only(const AVCodec& codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.id);
  return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
}

// The budget of a decoder whose pictures can be decoded again, packet by packet, by a fresh
// decoder with the same outcome (see PictureBudget); null for the others.
std::unique_ptr<PictureBudget> picture_budget_for(const AVCodec& codec, std::uint64_t bytes,
                                                  const AVCodecParameters& first) {
  if (is_intra_only(codec)) return std::make_unique<PictureBudget>(bytes, true, first);
  if (codec.id == AV_CODEC_ID_PNG) return std::make_unique<PictureBudget>(bytes, false, first);
  return nullptr;
}

// Sets the threads, binds the hardware device or the picture budget, and opens the decoder
// context of `media`. The hardware set-up's own errors end the set-up; otherwise the result is
// avcodec_open2's.
Result<int> configure_and_open(MediaInput& media, const AVCodec& codec,
                               const std::optional<std::string>& hwdec, int threads) {
  media.decoder->thread_count = threads;
  media.decoder->thread_type = FF_THREAD_FRAME;
  if (hwdec) {
    if (Status hardware = set_up_hardware(media, codec, *hwdec); !hardware) {
      return std::unexpected(std::move(hardware.error()));
    }
  } else {
    if (media.picture_budget) media.picture_budget->limit(*media.decoder, threads);
    if (media.allocations) media.allocations->watch(*media.decoder);
  }
  if (!av_codec_is_decoder(&codec)) {
    return failure("failed to open video decoder", AVERROR_DECODER_NOT_FOUND);
  }
  return avcodec_open2(media.decoder.get(), &codec, nullptr);
}

// Opens the freshly allocated decoder context of `media` for `stream` on `threads` threads (0:
// the library chooses). Frame threads that cannot be started (the process may create no more
// threads) fail the open; one thread decodes the same frames, so a fresh context is opened on
// one thread before the open counts as failed.
Status open_decoder(MediaInput& media, const AVStream& stream, const AVCodec& codec,
                    const std::optional<std::string>& hwdec, int threads) {
  Result<int> rc = configure_and_open(media, codec, hwdec, threads);
  if (!rc) return std::unexpected(std::move(rc.error()));
  if (*rc != 0 && threads != 1) {
    // The failed context holds the hardware device; the record its callback reads goes after it.
    media.decoder.reset();
    media.hw_format.reset();
    if (Status created = create_decoder_context(media, stream); !created) {
      return std::unexpected(std::move(created.error()));
    }
    rc = configure_and_open(media, codec, hwdec, 1);
    if (!rc) return std::unexpected(std::move(rc.error()));
  }
  if (*rc != 0) return failure("failed to open video decoder", *rc);
  if (media.decoder->codec_type != AVMEDIA_TYPE_VIDEO) {
    return failure("failed to open video decoder", AVERROR_INVALIDDATA);
  }
  if (media.picture_budget) media.picture_budget->start(*media.decoder);
  return {};
}

}  // namespace

int frame_thread_count(int width, int height, AVPixelFormat format, int processors,
                       std::uint64_t budget) {
  const std::uint64_t bytes = picture_bytes(width, height, format);
  if (bytes == 0) return 0;
  const int automatic = automatic_frame_threads(processors);
  const std::uint64_t fitting = budget / bytes;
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

Result<MediaInput> open_media(const DetectionSettings& settings, RunInterrupt* interrupt,
                              OpenHook opened, std::uint64_t budget) {
  MediaInput media;
  Result<const AVStream*> stream = open_video_stream(media, settings, interrupt, std::move(opened));
  if (!stream) return std::unexpected(std::move(stream.error()));

  if (Status created = create_decoder_context(media, **stream); !created) {
    return std::unexpected(std::move(created.error()));
  }

  const AVCodec* codec = avcodec_find_decoder(media.decoder->codec_id);
  if (codec == nullptr) return failure("failed to find video decoder");

  const AVCodecParameters& parameters = *(*stream)->codecpar;
  const auto format = static_cast<AVPixelFormat>(parameters.format);
  // The budget is shared with the other live runs of the process; a run that finds it taken
  // still decodes, on fewer threads.
  media.memory_share = PictureMemoryShare(
      budget, saturating_mul(picture_bytes(parameters.width, parameters.height, format),
                             static_cast<std::uint64_t>(automatic_frame_threads(av_cpu_count()))));
  const std::uint64_t available = media.memory_share.available();
  if (!settings.hwdec) {
    media.picture_budget = picture_budget_for(*codec, available, parameters);
    media.allocations = std::make_unique<PictureAllocations>();
  }
  // The library picks the number of threads, unless pictures so large that its choice would
  // keep gigabytes in flight.
  const int threads = frame_thread_count(parameters.width, parameters.height, format,
                                         av_cpu_count(), available);
  if (Status opened = open_decoder(media, **stream, *codec, settings.hwdec, threads); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return media;
}

Status reopen_decoder(MediaInput& media, int threads) {
  const AVCodec* codec = media.decoder ? media.decoder->codec : nullptr;
  const AVStream* stream = chosen_stream(media);
  if (codec == nullptr || stream == nullptr) return failure("failed to open video decoder");
  media.decoder.reset();
  if (Status created = create_decoder_context(media, *stream); !created) return created;
  return open_decoder(media, *stream, *codec, std::nullopt, threads);
}

}  // namespace tarnvel
