// The pool must run every task exactly once whoever calls it, keep working in forked children
// (worker processes started after the parent used it), go on without workers when the system
// refuses threads, and never keep a process from exiting. Each risky check runs in a child
// process with a deadline, so a hang or a signal fails the test instead of ending it.

#include "simd_metrics/worker_pool.h"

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

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarnvel {
namespace {

using namespace std::chrono_literals;

// How often each of `count` tasks ran.
std::vector<int> run_counted(std::size_t count) {
  const auto runs = std::make_unique<std::atomic<int>[]>(count);
  detail::run_tasks_on_pool(
      count, [&](std::size_t i) { runs[i].fetch_add(1, std::memory_order_relaxed); });
  std::vector<int> result(count);
  for (std::size_t i = 0; i < count; ++i) result[i] = runs[i].load();
  return result;
}

TEST(WorkerPool, EveryTaskRunsExactlyOnce) {
  for (const std::size_t count : {0u, 1u, 2u, 7u, 5000u})
    for (int round = 0; round < 20; ++round)
      EXPECT_EQ(run_counted(count), std::vector<int>(count, 1)) << count << " tasks";
}

// Callers on several threads at once (the tool's parallel inputs): while one of them has the
// workers the others run alone, and every caller gets exactly its own tasks done.
TEST(WorkerPool, CallersOnSeveralThreadsEachGetTheirOwnTasks) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const std::size_t count = 10 + static_cast<std::size_t>((t * 7 + round) % 40);
        if (run_counted(count) != std::vector<int>(count, 1)) ++wrong;
      }
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The tasks of one call see everything the caller wrote before it, and the caller sees
// everything they wrote once the call returns.
TEST(WorkerPool, ResultsOfTheTasksAreVisibleToTheCaller) {
  std::vector<std::uint64_t> input(3000), output(3000);
  for (int round = 0; round < 50; ++round) {
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = i * 31 + static_cast<unsigned>(round);
    detail::run_tasks_on_pool(input.size(), [&](std::size_t i) { output[i] = input[i] * 3; });
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(output[i], input[i] * 3);
  }
}

#if defined(__unix__) || defined(__APPLE__)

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
  detail::run_tasks_on_pool(64, [&](std::size_t) {
    std::this_thread::sleep_for(2ms);
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  return threads.size() >= 2;
}

// A signal for the process must land on a thread of the caller's: every worker blocks them all.
TEST(WorkerPool, WorkersBlockProcessSignals) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: no workers";
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> worker_tasks{0}, unblocked{0};
  detail::run_tasks_on_pool(64, [&](std::size_t) {
    std::this_thread::sleep_for(1ms);
    if (std::this_thread::get_id() == caller) return;
    ++worker_tasks;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (const int signal : {SIGINT, SIGTERM, SIGCHLD, SIGUSR1})
      if (sigismember(&mask, signal) != 1) ++unblocked;
  });
  EXPECT_GT(worker_tasks.load(), 0);
  EXPECT_EQ(unblocked.load(), 0);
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

// Below 24 groups (every default-size picture) nothing goes to the pool: a fresh process that
// only measured such pictures has started no worker; the first large picture starts them.
TEST(WorkerPoolFork, SmallPicturesNeverStartTheWorkers) {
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
TEST(WorkerPoolRefusal, WorkGoesOnWithoutWorkersAndTheyComeBackLater) {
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

#endif  // fork, signals and process limits

}  // namespace
}  // namespace tarnvel
