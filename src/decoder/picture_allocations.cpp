#include "decoder/picture_allocations.h"

#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <sys/resource.h>
#define TARNVEL_ADDRESS_SPACE_BOUND 1
#endif

namespace tarnvel {

namespace {

struct AddressSpace {
  std::uint64_t peak = 0;  // the high-water mark
  std::uint64_t size = 0;  // now
};

#ifdef TARNVEL_ADDRESS_SPACE_BOUND
std::optional<std::uint64_t> address_space_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// The process's address space, from the kernel's status file; nothing when it cannot be read
// (which, with a bound in place, is itself a sign of memory running out).
std::optional<AddressSpace> address_space() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return std::nullopt;
  AddressSpace space;
  char line[128];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "VmPeak: %llu kB", &kib) == 1) space.peak = kib * 1024;
    if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1) space.size = kib * 1024;
  }
  std::fclose(status);
  if (space.peak == 0) return std::nullopt;
  return space;
}
#else
std::optional<std::uint64_t> address_space_limit() {
  return std::nullopt;
}

std::optional<AddressSpace> address_space() {
  return std::nullopt;
}
#endif

}  // namespace

PictureAllocations::PictureAllocations() : limit_(address_space_limit()) {
  if (!limit_) return;
  const std::optional<AddressSpace> space = address_space();
  peak_at_start_ = space ? space->peak : 0;
}

void PictureAllocations::watch(AVCodecContext& decoder) {
  decoder.opaque = this;
  decoder.get_buffer2 = &PictureAllocations::allocate;
#if FF_API_THREAD_SAFE_CALLBACKS
  // Before FFmpeg 6 a frame thread hands an allocator other than the library's own to the
  // caller's thread, one picture at a time, unless told it may call it itself: allocate() is
  // the library's allocator and an atomic store, safe on any thread.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  decoder.thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

bool PictureAllocations::ran_short(std::uint64_t largest) {
  if (failed()) return true;
  if (!limit_) return false;
  const std::optional<AddressSpace> space = address_space();
  const bool short_of_memory =
      !space || (space->peak > peak_at_start_ && space->peak + largest >= *limit_) ||
      space->size + largest >= *limit_;
  if (short_of_memory) failed_.store(true, std::memory_order_release);
  return short_of_memory;
}

int PictureAllocations::allocate(AVCodecContext* decoder, AVFrame* frame, int flags) {
  const int rc = avcodec_default_get_buffer2(decoder, frame, flags);
  // Frame threads work on copies of the context, which keep its opaque.
  if (rc == AVERROR(ENOMEM) && decoder->opaque != nullptr) {
    static_cast<PictureAllocations*>(decoder->opaque)->failed_.store(true,
                                                                    std::memory_order_release);
  }
  return rc;
}

}  // namespace tarnvel
