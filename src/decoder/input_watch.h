#pragma once

#include <string_view>
#include <utility>

#include "decoder/ffmpeg_owners.h"
#include "decoder/run_interrupt.h"
#include "tarnvel/run_hooks.h"

namespace tarnvel {

// A run's view of what its demuxer does on its own: the demuxer's interrupt polls reach the
// run's RunInterrupt, and every name it opens through AVFormatContext::io_open (the input
// itself, HLS segments and keys, image-sequence files, referenced tracks) is reported to the
// run's OpenHook as the local files it reads. Nested demuxers copy the interrupt callback of
// the one that made them, so the watch is found through that callback's opaque pointer.
//
// Installed on a demuxer context before it opens, and must outlive it.
class InputWatch {
 public:
  // Either may be empty; `interrupt` must outlive the watch.
  InputWatch(RunInterrupt* interrupt, OpenHook hook)
      : interrupt_(interrupt), hook_(std::move(hook)) {}
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;

  void install(AVFormatContext& demuxer);

  // After the demuxer opened `url`: reports a demuxer that opens its files through contexts of
  // its own, out of io_open's sight. False when the hook refused it.
  bool check_demuxer(const AVFormatContext& demuxer, std::string_view url);

 private:
  using IoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

  static int poll(void* watch);
  static int open(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
                  AVDictionary** options);
  // False when the hook refused a source of `url`; the run is then stopped.
  bool report(std::string_view url, bool opened);
  bool ask(const OpenedSource& source);

  RunInterrupt* interrupt_;
  OpenHook hook_;
  IoOpen library_open_ = nullptr;
};

}  // namespace tarnvel
