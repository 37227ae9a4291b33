// Measuring a picture on the worker pool allocates nothing on the workers: the calling thread
// allocates the job's scratch, one slot per thread that takes part, before the job is posted.
// So an allocation failure is an exception on the calling thread (a MemoryError in the module),
// never one on a worker, and no thread-local object of this library is ever created. Under an
// address-space limit a measurement gives the right result or an allocation failure, never a
// signal.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <new>
#include <thread>

#include "simd_metrics/frame_metrics.h"
#include "simd_metrics/kernels.h"
#include "simd_metrics/picture_fixtures.h"
#include "support/pool_children.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>

namespace {

// While armed, counts the allocations made by threads other than the one that armed it.
std::atomic<bool> armed{false};
std::atomic<std::thread::id> arming_thread{};
std::atomic<int> allocations_elsewhere{0};

void count_allocation() {
  if (armed.load(std::memory_order_relaxed) &&
      std::this_thread::get_id() != arming_thread.load(std::memory_order_relaxed))
    allocations_elsewhere.fetch_add(1, std::memory_order_relaxed);
}

void* counted_allocation(std::size_t size) {
  count_allocation();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  return counted_allocation(size);
}
void* operator new[](std::size_t size) {
  return counted_allocation(size);
}
// Over-aligned storage (the scratch's buffers) is counted the same way.
void* operator new(std::size_t size, std::align_val_t alignment) {
  count_allocation();
  const std::size_t align = static_cast<std::size_t>(alignment);
  void* p = std::aligned_alloc(align, (size + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tarnvel {
namespace {

struct Pictures {
  std::uint32_t width, height;
  LumaFrame previous = testing::gradient_frame(width, height, 1);
  LumaFrame current = testing::shifted_right(previous, 3, 2);
  PictureHistograms previous_hist = build_histograms(previous.bytes, width, height);
  PictureHistograms current_hist = build_histograms(current.bytes, width, height);

  FrameMetrics measure(MotionScheduling scheduling) const {
    return measure_frame(view_of(previous), previous_hist, view_of(current), current_hist, 4, 2000,
                         scheduling);
  }
  FrameMetrics measure(MeasureScratch& scratch, std::int32_t range = 4) const {
    return measure_frame(view_of(previous), previous_hist, view_of(current), current_hist, range,
                         2000, scratch, MotionScheduling::ForceParallel);
  }
  MeasuredFrame measure_new(MeasureScratch& scratch, std::int32_t range = 4) const {
    return measure_new_frame(view_of(previous), previous_hist, view_of(current), range, 2000,
                             scratch, MotionScheduling::ForceParallel);
  }
};

// Counts what threads other than the calling one allocate while `measure` runs.
template <class Measure>
int allocations_on_workers(Measure measure) {
  arming_thread = std::this_thread::get_id();
  allocations_elsewhere = 0;
  armed = true;
  measure();
  armed = false;
  return allocations_elsewhere.load();
}

bool same_motion(const FrameMetrics& a, const FrameMetrics& b) {
  return std::bit_cast<std::uint64_t>(a.motion_score) ==
             std::bit_cast<std::uint64_t>(b.motion_score) &&
         a.intra_blocks == b.intra_blocks && a.inter_cost == b.inter_cost &&
         a.intra_cost == b.intra_cost && a.block_count == b.block_count;
}

// Wide rows (box sums, rows in pieces) and narrow ones (partial SADs alone), on fresh workers
// and on workers that measured before; with scratch made for the one call, and with scratch
// kept from picture to picture as a run keeps it, through sizes and search ranges that make
// it grow (the calling thread grows it).
TEST(WorkerAllocation, MeasuringOnThePoolAllocatesNothingOnTheWorkers) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: no workers";
  MeasureScratch kept;
  for (const auto& [width, height] :
       {std::pair{640u, 360u}, {1920u, 1080u}, {1100u, 200u}, {2100u, 120u}, {640u, 360u}}) {
    const Pictures pictures{width, height};
    const FrameMetrics expected = pictures.measure(MotionScheduling::ForceSequential);
    for (int round = 0; round < 3; ++round) {
      FrameMetrics metrics;
      EXPECT_EQ(allocations_on_workers(
                    [&] { metrics = pictures.measure(MotionScheduling::ForceParallel); }),
                0)
          << width << "x" << height << ", own scratch, round " << round;
      EXPECT_TRUE(same_motion(metrics, expected)) << width << "x" << height;
      EXPECT_EQ(allocations_on_workers([&] { metrics = pictures.measure(kept); }), 0)
          << width << "x" << height << ", kept scratch, round " << round;
      EXPECT_TRUE(same_motion(metrics, expected)) << width << "x" << height;
      MeasuredFrame measured;
      EXPECT_EQ(allocations_on_workers([&] { measured = pictures.measure_new(kept); }), 0)
          << width << "x" << height << ", with the histograms, round " << round;
      EXPECT_TRUE(same_motion(measured.metrics, expected)) << width << "x" << height;
    }
  }
  // Search ranges that widen the reference area of every row well beyond the groups'.
  const Pictures wide{1920, 300};
  for (const std::int32_t range : {0, 1, 7, 16, 40}) {
    MeasureScratch scratch;
    FrameMetrics sequential = measure_frame(view_of(wide.previous), wide.previous_hist,
                                            view_of(wide.current), wide.current_hist, range, 2000,
                                            MotionScheduling::ForceSequential);
    FrameMetrics metrics;
    EXPECT_EQ(allocations_on_workers([&] { metrics = wide.measure(scratch, range); }), 0)
        << "range " << range;
    EXPECT_TRUE(same_motion(metrics, sequential)) << "range " << range;
  }
}

// Address-space limits from a little above what the process uses to far above it: each
// measurement on the pool is right or ends in std::bad_alloc on the calling thread.
TEST(WorkerAllocation, UnderAnAddressSpaceLimitAMeasurementIsRightOrAnAllocationFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space for each thread than any limit allows";
#endif
  const Pictures pictures{1920, 1080};
  const FrameMetrics expected = pictures.measure(MotionScheduling::ForceSequential);
  for (const rlim_t headroom_mib : {1, 2, 4, 8, 16, 64, 256}) {
    const pid_t child = fork();
    if (child == 0) {
      long pages = 0;
      if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
      }
      if (pages <= 0) _exit(0);  // cannot tell the size: nothing to limit
      const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
      const rlimit limit{used + (headroom_mib << 20), used + (headroom_mib << 20)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(8);
      for (int round = 0; round < 5; ++round) {
        try {
          if (!same_motion(pictures.measure(MotionScheduling::ForceParallel), expected))
            _exit(testing::kWrongResult);
        } catch (const std::bad_alloc&) {
        }
      }
      _exit(0);
    }
    testing::expect_clean_exit(child, "child under an address-space limit");
  }
}

}  // namespace
}  // namespace tarnvel

#endif
