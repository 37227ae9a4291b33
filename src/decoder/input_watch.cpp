#include "decoder/input_watch.h"

#include <array>
#include <string>

#include "input_reads/url_sources.h"

namespace tarnvel {

namespace {

// Demuxers that open their files out of io_open's sight (in some supported release): concat
// and imf through demuxer contexts of their own, dash its segments through avio_open2.
constexpr std::array<std::string_view, 3> kSelfOpeningDemuxers{"concat", "dash", "imf"};

}  // namespace

void InputWatch::install(AVFormatContext& demuxer) {
  demuxer.interrupt_callback = AVIOInterruptCB{&InputWatch::poll, this};
  if (!hook_) return;
  library_open_ = demuxer.io_open;
  demuxer.io_open = &InputWatch::open;
}

int InputWatch::poll(void* watch) {
  RunInterrupt* interrupt = static_cast<InputWatch*>(watch)->interrupt_;
  return interrupt != nullptr && (interrupt->check() || interrupt->read_expired()) ? 1 : 0;
}

int InputWatch::open(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
                     AVDictionary** options) {
  // Only a context whose interrupt callback is ours can have this io_open.
  if (context->interrupt_callback.callback != &InputWatch::poll) return AVERROR_BUG;
  auto* watch = static_cast<InputWatch*>(context->interrupt_callback.opaque);
  // A protocol that opens names of its own must be asked about before it opens them.
  if (!watch->report(url, false)) return AVERROR(EPERM);
  const int rc = watch->library_open_(context, io, url, flags, options);
  if (rc < 0) return rc;
  if (!watch->report(url, true)) {
    avio_closep(io);
    return AVERROR(EPERM);
  }
  return rc;
}

bool InputWatch::report(std::string_view url, bool opened) {
  const UrlSources sources = url_sources(url);
  if (!opened) return !sources.unseen || ask(OpenedSource{url, std::nullopt, true});
  if (sources.unseen) return true;  // asked before the open
  // A file that vanished since it was opened is not known: treated as out of sight.
  const auto ask_about = [&](const std::optional<FileIdentity>& file) {
    return ask(file ? OpenedSource{url, file, false} : OpenedSource{url, std::nullopt, true});
  };
  for (const std::string& path : sources.paths) {
    if (!ask_about(identify_file(path))) return false;
  }
  for (int descriptor : sources.descriptors) {
    if (!ask_about(identify_descriptor(descriptor))) return false;
  }
  return true;
}

bool InputWatch::check_demuxer(const AVFormatContext& demuxer, std::string_view url) {
  if (!hook_ || demuxer.iformat == nullptr) return true;
  for (std::string_view name : kSelfOpeningDemuxers) {
    if (name == demuxer.iformat->name) return ask(OpenedSource{url, std::nullopt, true});
  }
  return true;
}

bool InputWatch::ask(const OpenedSource& source) {
  if (hook_(source)) return true;
  if (interrupt_ != nullptr) interrupt_->stop();
  return false;
}

}  // namespace tarnvel
