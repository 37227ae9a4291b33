// The pool must keep working in forked children (worker processes started after the parent
// used it) and must never keep a process from exiting. Each check runs the risky part in a
// child process with a deadline, so a hang fails the test instead of blocking it.

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "simd_metrics/frame_metrics.h"
#include "simd_metrics/kernels.h"
#include "simd_metrics/picture_fixtures.h"

#if defined(__unix__) || defined(__APPLE__)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnvel {
namespace {

using namespace std::chrono_literals;

struct Pictures {
  LumaFrame previous = testing::gradient_frame(640, 360, 1);
  LumaFrame current = testing::shifted_right(previous, 3, 2);
  PictureHistograms previous_hist = build_histograms(previous.bytes, 640, 360);
  PictureHistograms current_hist = build_histograms(current.bytes, 640, 360);

  FrameMetrics measure(MotionScheduling scheduling) const {
    return measure_frame(view_of(previous), previous_hist, view_of(current), current_hist, 4, 2000,
                         scheduling);
  }
};

bool identical(const FrameMetrics& a, const FrameMetrics& b) {
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  return bits(a.motion_score) == bits(b.motion_score) && a.intra_blocks == b.intra_blocks &&
         a.block_count == b.block_count && a.inter_cost == b.inter_cost &&
         a.intra_cost == b.intra_cost && bits(a.global_hist_diff) == bits(b.global_hist_diff) &&
         bits(a.regional_hist_diff) == bits(b.regional_hist_diff) &&
         bits(a.median_region_diff) == bits(b.median_region_diff) &&
         bits(a.pixel_diff) == bits(b.pixel_diff);
}

// The child's wait status, or nothing when it had to be killed at the deadline.
std::optional<int> wait_for(pid_t child, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(5ms);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return std::nullopt;
}

// Exit codes of the children: 0 right result, 3 wrong result, 5 a pool without workers.
constexpr int kWrongResult = 3;
constexpr int kNoWorkers = 5;

// Whether work handed to the pool runs on more than the calling thread. A child that inherited
// a stale pool would do everything alone: right results, a fraction of the speed.
bool pool_has_workers() {
  if (std::thread::hardware_concurrency() < 2) return true;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  tbb::parallel_for(0, 64, [&](int) {
    std::this_thread::sleep_for(2ms);
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  return threads.size() >= 2;
}

void expect_clean_exit(pid_t child, const char* what) {
  ASSERT_GE(child, 0) << "fork failed";
  const std::optional<int> status = wait_for(child, 60s);
  ASSERT_TRUE(status.has_value()) << what << ": the child hung";
  ASSERT_TRUE(WIFEXITED(*status)) << what << ": the child died with signal " << WTERMSIG(*status);
  const int code = WEXITSTATUS(*status);
  EXPECT_EQ(code, 0) << what
                     << (code == kWrongResult ? ": wrong result in the child"
                         : code == kNoWorkers ? ": the child's pool has no workers"
                                              : ": child failed");
}

TEST(WorkerPoolFork, ChildrenMeasureOnThePoolAfterTheParentUsedIt) {
  const Pictures pictures;
  const FrameMetrics expected = pictures.measure(MotionScheduling::ForceSequential);
  ASSERT_TRUE(identical(pictures.measure(MotionScheduling::ForceParallel), expected));

  for (int round = 0; round < 3; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      const bool right = identical(pictures.measure(MotionScheduling::ForceParallel), expected);
      _exit(!right ? kWrongResult : !pool_has_workers() ? kNoWorkers : 0);
    }
    expect_clean_exit(child, "forked child");
    // The parent's pool comes back too.
    EXPECT_TRUE(identical(pictures.measure(MotionScheduling::ForceParallel), expected));
  }
}

TEST(WorkerPoolFork, GrandchildOfAPoolUserMeasuresToo) {
  const Pictures pictures;
  const FrameMetrics expected = pictures.measure(MotionScheduling::ForceSequential);
  const pid_t child = fork();
  if (child == 0) {
    if (!identical(pictures.measure(MotionScheduling::ForceParallel), expected))
      _exit(kWrongResult);
    const pid_t grandchild = fork();
    if (grandchild == 0)
      _exit(identical(pictures.measure(MotionScheduling::ForceParallel), expected) ? 0
                                                                                   : kWrongResult);
    const std::optional<int> status = wait_for(grandchild, 60s);
    _exit(status && WIFEXITED(*status) ? WEXITSTATUS(*status) : 4);
  }
  expect_clean_exit(child, "child and grandchild");
}

// A normal exit (static destructors, exit handlers) right after parallel work, with the
// workers still alive, must not wait for them forever.
TEST(WorkerPoolFork, ProcessExitsRightAfterParallelWork) {
  const Pictures pictures;
  const FrameMetrics expected = pictures.measure(MotionScheduling::ForceSequential);
  const pid_t child = fork();
  if (child == 0) {
    const bool right = identical(pictures.measure(MotionScheduling::ForceParallel), expected);
    std::exit(right ? 0 : kWrongResult);
  }
  expect_clean_exit(child, "exiting child");
}

}  // namespace
}  // namespace tarnvel

#endif
