// Measurements handed to the worker pool give the sequential results in forked children (worker
// processes started after the parent used the pool), when the system refuses threads, and on
// the way out of a process; small pictures never start the workers. Each check runs in a child
// process with a deadline, so a hang or a signal fails the test instead of ending it.

#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simd_metrics/frame_metrics.h"
#include "simd_metrics/kernels.h"
#include "simd_metrics/picture_fixtures.h"
#include "support/pool_children.h"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnvel {
namespace {

using namespace std::chrono_literals;
using testing::expect_clean_exit;
using testing::kNoWorkers;
using testing::kWrongResult;
using testing::pool_has_workers;
using testing::wait_for;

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

TEST(MeasureOnPoolFork, ChildrenMeasureOnThePoolAfterTheParentUsedIt) {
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

TEST(MeasureOnPoolFork, GrandchildOfAPoolUserMeasuresToo) {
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
TEST(MeasureOnPoolFork, ProcessExitsRightAfterParallelWork) {
  const Pictures pictures;
  const FrameMetrics expected = pictures.measure(MotionScheduling::ForceSequential);
  const pid_t child = fork();
  if (child == 0) {
    const bool right = identical(pictures.measure(MotionScheduling::ForceParallel), expected);
    std::exit(right ? 0 : kWrongResult);
  }
  expect_clean_exit(child, "exiting child");
}

// Below 24 groups (every default-size picture) nothing goes to the pool: a fresh process that
// only measured such pictures has started no worker; the first large picture starts them.
TEST(MeasureOnPoolFork, SmallPicturesNeverStartTheWorkers) {
  const pid_t child = fork();
  if (child == 0) {
    for (const auto& [width, height] : {std::pair{160u, 90u}, {128u, 96u}, {768u, 64u}}) {
      const LumaFrame previous = testing::gradient_frame(width, height, 3);
      const LumaFrame current = testing::shifted_right(previous, 2, 4);
      const PictureHistograms previous_hist = build_histograms(previous.bytes, width, height);
      measure_new_frame(view_of(previous), previous_hist, view_of(current), 4, 2000);
      measure_frame(view_of(previous), previous_hist, view_of(current),
                    build_histograms(current.bytes, width, height), 4, 2000);
    }
    if (detail::pool_worker_count() != 0) _exit(6);
    const LumaFrame large = testing::gradient_frame(800, 64, 5);
    const PictureHistograms large_hist = build_histograms(large.bytes, 800, 64);
    measure_new_frame(view_of(large), large_hist, view_of(large), 4, 2000);
    const bool started = std::thread::hardware_concurrency() < 2 || detail::pool_worker_count() > 0;
    _exit(started ? 0 : 7);
  }
  expect_clean_exit(child, "child measuring small pictures");
}

// The system refuses every new thread (a process limit of one): the pool runs the work on the
// calling thread with the same results, and once threads are allowed again it gets its workers
// back. RLIMIT_NPROC binds only an unprivileged user, so the child drops root first.
TEST(MeasureOnPoolRefusal, WorkGoesOnWithoutWorkersAndTheyComeBackLater) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody' to drop to";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const Pictures pictures;
  const FrameMetrics expected = pictures.measure(MotionScheduling::ForceSequential);

  const pid_t child = fork();
  if (child == 0) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NPROC, &limit) != 0) _exit(8);
    const rlimit one{1, limit.rlim_max};
    if (setrlimit(RLIMIT_NPROC, &one) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(8);
    // The limit must bite, or this check would prove nothing.
    try {
      std::thread([] {}).join();
      _exit(9);
    } catch (const std::system_error&) {
    }
    for (int round = 0; round < 3; ++round) {
      if (!identical(pictures.measure(MotionScheduling::ForceParallel), expected))
        _exit(kWrongResult);
      const PictureHistograms previous_hist = build_histograms(pictures.previous.bytes, 640, 360);
      const MeasuredFrame measured = measure_new_frame(view_of(pictures.previous), previous_hist,
                                                       view_of(pictures.current), 4, 2000);
      if (!identical(measured.metrics, expected) || !(measured.histograms == pictures.current_hist))
        _exit(kWrongResult);
    }
    if (detail::pool_worker_count() != 0) _exit(10);
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(8);
    std::this_thread::sleep_for(1100ms);  // past the pause after a refusal
    const bool right = identical(pictures.measure(MotionScheduling::ForceParallel), expected);
    _exit(!right ? kWrongResult : !pool_has_workers() ? kNoWorkers : 0);
  }
  expect_clean_exit(child, "child under a process limit");
}

}  // namespace
}  // namespace tarnvel

#endif
