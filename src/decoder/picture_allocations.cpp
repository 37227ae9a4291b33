#include "decoder/picture_allocations.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <sys/resource.h>
#define TARNVEL_ADDRESS_SPACE_BOUND 1
#endif

extern "C" {
#include <libavutil/log.h>
}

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

// The runs whose decoders' errors are counted: slots of a fixed table, taken and given back
// without a lock or an allocation (a run may begin when memory is short, and the log callback
// may run in a child forked while another thread held a lock).
constexpr std::size_t kCountedRuns = 256;
std::array<std::atomic<PictureAllocations*>, kCountedRuns> counted_runs{};

bool start_counting(PictureAllocations* run) {
  for (std::atomic<PictureAllocations*>& slot : counted_runs) {
    PictureAllocations* empty = nullptr;
    if (slot.compare_exchange_strong(empty, run, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void stop_counting(PictureAllocations* run) {
  for (std::atomic<PictureAllocations*>& slot : counted_runs) {
    PictureAllocations* counted = run;
    if (slot.compare_exchange_strong(counted, nullptr, std::memory_order_acq_rel)) return;
  }
}

// The counted run that `context`, a context logging through the media library, decodes for:
// its decoder or a frame thread's copy of it, which keeps its opaque. Null for any other.
PictureAllocations* counted_run_of(void* context) {
  if (context == nullptr || *static_cast<const AVClass* const*>(context) != avcodec_get_class()) {
    return nullptr;
  }
  void* const opaque = static_cast<AVCodecContext*>(context)->opaque;
  if (opaque == nullptr) return nullptr;
  for (const std::atomic<PictureAllocations*>& slot : counted_runs) {
    if (slot.load(std::memory_order_acquire) == opaque) {
      return static_cast<PictureAllocations*>(opaque);
    }
  }
  return nullptr;
}

// The media library's log callback while errors are counted: its own callback, after noting
// each error a counted run's decoder reports. FFmpeg cannot say which callback was there
// before, so this is installed only in a process with an address-space bound, and never taken
// out again.
void count_decoder_errors(void* context, int level, const char* format, va_list arguments) {
  const bool error = level >= 0 && (level & 0xff) <= AV_LOG_ERROR;
  if (PictureAllocations* run = error ? counted_run_of(context) : nullptr) {
    run->note_decoder_error();
  }
  av_log_default_callback(context, level, format, arguments);
}

void install_error_count() {
  static std::atomic<bool> installed{false};
  if (!installed.exchange(true)) av_log_set_callback(&count_decoder_errors);
}

}  // namespace

PictureAllocations::PictureAllocations() : limit_(address_space_limit()) {
  if (!limit_) return;
  install_error_count();
  counted_ = start_counting(this);
  const std::optional<AddressSpace> space = address_space();
  peak_at_start_ = space ? space->peak : 0;
}

PictureAllocations::~PictureAllocations() {
  if (counted_) stop_counting(this);
}

bool PictureAllocations::decoder_logged_error() const {
  // A run the table had no room for is taken to have seen one. The decoder's threads log
  // before the frames (or the end) they report reach the caller, which has taken the
  // decoder's locks since: their notes are seen here.
  return limit_ && (!counted_ || decoder_errors_.load(std::memory_order_acquire));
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
