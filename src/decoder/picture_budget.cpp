/*
 * Bounds the memory that decoder pictures in flight may hold, per decoder and across the process.
 * A PictureMemoryShare takes part of a total from one process-wide ledger and gives it back when
 * destroyed; what it found available can serve as the byte budget of a PictureBudget. That budget
 * becomes a pixel limit in limit(), called before the decoder opens, and start() adjusts it
 * afterwards to the threading the decoder actually got.
 */
#include "decoder/picture_budget.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define TARNVEL_HAS_FORK 1
#endif

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
}

namespace tarnvel {

std::uint64_t picture_bytes(int width, int height, AVPixelFormat format) {
  if (width <= 0 || height <= 0) return 0;
  const int known =
      format == AV_PIX_FMT_NONE ? -1 : av_image_get_buffer_size(format, width, height, 1);
  if (known > 0) return static_cast<std::uint64_t>(known);
  // Also reached when the library cannot compute a size for a known format, so 0 stays the answer
  // for non-positive dimensions.
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 8;
}

int automatic_frame_threads(int processors) {
  return processors > 1 ? std::min(processors + 1, kMaxAutomaticFrameThreads) : 1;
}

PictureBudget::PictureBudget(std::uint64_t bytes, bool intra_only, const AVCodecParameters& first)
    : bytes_(bytes), intra_only_(intra_only) {
  const std::uint64_t first_bytes =
      picture_bytes(first.width, first.height, static_cast<AVPixelFormat>(first.format));
  if (first_bytes > 0) {
    bytes_per_pixel_ = static_cast<double>(first_bytes) /
                       (static_cast<double>(first.width) * static_cast<double>(first.height));
  }
}

void PictureBudget::limit(AVCodecContext& decoder, int threads) const {
  const int planned = threads == 0 ? automatic_frame_threads(av_cpu_count()) : threads;
  if (planned <= 1) return;
  // Each planned thread may hold one picture: 1 GiB over 4 threads at 1.5 bytes per pixel allows
  // 178,956,970 pixels.
  const double pixels = static_cast<double>(bytes_) / (planned * bytes_per_pixel_);
  decoder.max_pixels = static_cast<std::int64_t>(std::clamp(pixels, 1.0, double{INT_MAX}));
}

void PictureBudget::start(AVCodecContext& opened) {
  const bool frame_threads = (opened.active_thread_type & FF_THREAD_FRAME) != 0;
  threads_ = frame_threads ? std::max(1, opened.thread_count) : 1;
  // Without frame threads the budget is not split between pictures decoded at once, so the limit
  // computed for the planned threads is lifted.
  if (!frame_threads) opened.max_pixels = INT_MAX;  // the library's default
}

namespace {

// Lock-free, so that a fork in the middle of a take leaves nothing held in the child.
struct PictureMemoryLedger {
  std::atomic<std::uint64_t> taken{0};
  std::atomic<std::uint64_t> generation{0};

  static PictureMemoryLedger& instance() {
    // Never destroyed: a run may end on a thread the program leaves running at exit.
    static PictureMemoryLedger* ledger = [] {
      auto* created = new PictureMemoryLedger;
#ifdef TARNVEL_HAS_FORK
      // The shares of the parent's runs belong to threads the child does not have.
      pthread_atfork(nullptr, nullptr, [] {
        PictureMemoryLedger& self = instance();
        self.taken.store(0);
        self.generation.fetch_add(1);
      });
#endif
      return created;
    }();
    return *ledger;
  }
};

}  // namespace

PictureMemoryShare::PictureMemoryShare(std::uint64_t total, std::uint64_t wanted) {
  PictureMemoryLedger& ledger = PictureMemoryLedger::instance();
  generation_ = ledger.generation.load();
  std::uint64_t taken = ledger.taken.load();
  // A failed exchange reloads `taken`, so both figures are computed again; with 100 wanted and
  // 1000 of 1024 taken, the share is 24.
  do {
    available_ = total > taken ? total - taken : 0;
    taken_ = std::min(wanted, available_);
  } while (!ledger.taken.compare_exchange_weak(taken, taken + taken_));
}

// Zeroing the source's taken_ keeps its destructor from giving the same bytes back twice.
PictureMemoryShare::PictureMemoryShare(PictureMemoryShare&& other) noexcept
    : available_(other.available_),
      taken_(std::exchange(other.taken_, 0)),
      generation_(other.generation_) {}

PictureMemoryShare& PictureMemoryShare::operator=(PictureMemoryShare&& other) noexcept {
  if (this != &other) {
    give_back();
    available_ = other.available_;
    taken_ = std::exchange(other.taken_, 0);
    generation_ = other.generation_;
  }
  return *this;
}

PictureMemoryShare::~PictureMemoryShare() {
  give_back();
}

void PictureMemoryShare::give_back() {
  if (taken_ == 0) return;
  PictureMemoryLedger& ledger = PictureMemoryLedger::instance();
  // After a fork the child's ledger restarts at 0, so subtracting a share of an older generation
  // would wrap the unsigned total.
  if (ledger.generation.load() == generation_) ledger.taken.fetch_sub(taken_);
  taken_ = 0;
}

std::uint64_t PictureMemoryShare::taken_in_process() {
  return PictureMemoryLedger::instance().taken.load();
}

}  // namespace tarnvel
