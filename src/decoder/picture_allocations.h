#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tarnvel {

// Whether memory ran out for the decoder of one run. FFmpeg's decoders report many of their
// allocation failures as invalid data, the code of damage, or not at all: H.264 passes over a
// slice whose tables it could not allocate ("decode_slice_header error") and refuses the
// pictures that depended on it, and its frame threads keep such failures to themselves. So:
//  - the decoder's picture allocator is wrapped, and every failure it returns is recorded, on
//    whichever of the decoder's threads it happens;
//  - where the process has a bound on its address space, a refusal is judged by the process's
//    high-water mark of address space since the run began. An allocation that failed for the
//    bound took the process within its size of the bound, and the mark keeps that although
//    other threads free memory meanwhile;
//  - where it has a bound, the errors the run's decoder logs are noted: a slice passed over
//    for its tables leaves no other trace when the pictures after it decode against a
//    stand-in for the lost reference ("Missing reference picture"), so a run whose decoder
//    logged one is judged by the mark as well.
// A run with a record fails as out of memory, never as damage or success.
class PictureAllocations {
 public:
  PictureAllocations();
  ~PictureAllocations();
  PictureAllocations(const PictureAllocations&) = delete;
  PictureAllocations& operator=(const PictureAllocations&) = delete;

  // Makes `decoder`, not yet opened, allocate its pictures through allocate(). Takes the
  // context's `opaque`, so only for decoders without a hardware device (whose format callback
  // reads it). This record must outlive the decoder.
  void watch(AVCodecContext& decoder);

  // Whether a picture allocation failed.
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // Whether memory may have run out for an allocation of up to `largest` bytes since the run
  // began; recorded, so that the answer stays yes for the rest of the run.
  bool ran_short(std::uint64_t largest);

  // Whether the watched decoder (or a frame thread of it) logged an error. Noted only under
  // an address-space bound, where it makes the run judged by ran_short(); never without one.
  bool decoder_logged_error() const;

  // Notes an error the watched decoder logged; for the media library's log callback.
  void note_decoder_error() { decoder_errors_.store(true, std::memory_order_release); }

 private:
  static int allocate(AVCodecContext* decoder, AVFrame* frame, int flags);

  std::atomic<bool> failed_{false};
  std::atomic<bool> decoder_errors_{false};
  bool counted_ = false;  // whether the log callback notes this run's decoder errors
  std::optional<std::uint64_t> limit_;  // the address-space bound, if the process has one
  std::uint64_t peak_at_start_ = 0;
};

}  // namespace tarnvel
