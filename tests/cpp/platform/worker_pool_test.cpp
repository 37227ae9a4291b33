// The pool must run every task exactly once whoever calls it, keep working in forked children
// (worker processes started after the parent used it), and never keep a process from exiting.
// Each risky check runs in a child process with a deadline. The measurements on the pool, in
// forked children and under a thread limit, are checked in tests/cpp/simd_metrics.

#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/pool_children.h"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#define TARNVEL_TEST_POSIX 1
#endif

namespace tarnvel {
namespace {

using namespace std::chrono_literals;
#if TARNVEL_TEST_POSIX
using testing::expect_clean_exit;
using testing::kNoWorkers;
using testing::kWrongResult;
using testing::pool_has_workers;
#endif

// Runs `count` tasks that each count their runs in `runs`, which it clears first.
void count_runs(std::atomic<int>* runs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) runs[i].store(0, std::memory_order_relaxed);
  detail::run_tasks_on_pool(
      count, [runs](std::size_t i) { runs[i].fetch_add(1, std::memory_order_relaxed); });
}

bool each_ran_once(const std::atomic<int>* runs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (runs[i].load(std::memory_order_relaxed) != 1) return false;
  return true;
}

// How often each of `count` tasks ran.
std::vector<int> run_counted(std::size_t count) {
  const auto runs = std::make_unique<std::atomic<int>[]>(count);
  count_runs(runs.get(), count);
  std::vector<int> result(count);
  for (std::size_t i = 0; i < count; ++i) result[i] = runs[i].load();
  return result;
}

bool every_task_once(std::size_t count) { return run_counted(count) == std::vector<int>(count, 1); }

TEST(WorkerPool, EveryTaskRunsExactlyOnce) {
  for (const std::size_t count : {0u, 1u, 2u, 7u, 5000u})
    for (int round = 0; round < 20; ++round)
      EXPECT_EQ(run_counted(count), std::vector<int>(count, 1)) << count << " tasks";
}

// Callers on several threads at once (the tool's parallel inputs, the module's threads): every
// caller gets exactly its own tasks done, however the workers are spread over them.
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

// One caller's job does not keep the workers from another's: while a job with room for one
// worker stays unfinished, a second caller's job gets the workers that are left.
TEST(WorkerPool, ServesTheJobsOfSeveralCallersAtOnce) {
  if (detail::pool_thread_count() < 3) GTEST_SKIP() << "too few threads for two jobs";
  std::atomic<bool> second_done{false}, first_started{false};
  std::thread first([&] {
    detail::run_tasks_on_pool(4, 2, [&](std::size_t, std::size_t) {
      first_started.store(true);
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (!second_done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    });
  });
  while (!first_started.load()) std::this_thread::yield();
  std::mutex mutex;
  std::set<std::thread::id> threads;
  detail::run_tasks_on_pool(64, [&](std::size_t) {
    std::this_thread::sleep_for(2ms);
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  second_done.store(true);
  first.join();
  EXPECT_GE(threads.size(), 2u) << "the second caller ran alone";
}

#if TARNVEL_TEST_POSIX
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
#endif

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

// Each thread that takes part in a job holds one slot for the whole job, below the number the
// caller gave, the caller's being 0: scratch indexed by slot is never shared.
TEST(WorkerPool, EachThreadOfAJobHoldsASlotOfItsOwn) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const std::size_t slots :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, detail::pool_slot_count()}) {
    for (int round = 0; round < 20; ++round) {
      std::mutex mutex;
      std::map<std::thread::id, std::set<std::size_t>> slots_of;
      std::map<std::size_t, std::set<std::thread::id>> threads_of;
      detail::run_tasks_on_pool(64, slots, [&](std::size_t, std::size_t slot) {
        std::this_thread::sleep_for(100us);
        std::lock_guard lock(mutex);
        slots_of[std::this_thread::get_id()].insert(slot);
        threads_of[slot].insert(std::this_thread::get_id());
      });
      ASSERT_LE(threads_of.size(), slots);
      for (const auto& [slot, threads] : threads_of) {
        ASSERT_LT(slot, slots);
        ASSERT_EQ(threads.size(), 1u) << "slot " << slot << " shared";
      }
      for (const auto& [thread, held] : slots_of) {
        ASSERT_EQ(held.size(), 1u);
        if (thread == caller) {
          ASSERT_EQ(*held.begin(), 0u);
        }
      }
    }
  }
}

// An exception thrown by a task on a worker (an allocation failure, say) comes back to the
// caller once the job is over, instead of ending the process; the pool goes on working.
TEST(WorkerPool, ExceptionOfATaskOnAWorkerReachesTheCaller) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: no workers";
  const std::thread::id caller = std::this_thread::get_id();
  // The caller may happen to run every task of a job: then nothing throws, so try a few.
  bool thrown = false;
  for (int round = 0; round < 20 && !thrown; ++round) {
    try {
      detail::run_tasks_on_pool(64, [&](std::size_t) {
        std::this_thread::sleep_for(1ms);
        if (std::this_thread::get_id() != caller) throw std::bad_alloc();
      });
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
  }
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(every_task_once(5000));
  EXPECT_THROW(detail::run_tasks_on_pool(3,
                                         [](std::size_t i) {
                                           if (i == 1) throw std::runtime_error("task 1");
                                         }),
               std::runtime_error);
}

#if TARNVEL_TEST_POSIX
TEST(WorkerPoolFork, ChildrenGetWorkersAfterTheParentUsedThem) {
  ASSERT_TRUE(every_task_once(5000));
  for (int round = 0; round < 3; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      const bool right = every_task_once(5000);
      _exit(!right ? kWrongResult : !pool_has_workers() ? kNoWorkers : 0);
    }
    expect_clean_exit(child, "forked child");
    EXPECT_TRUE(pool_has_workers()) << "the parent's workers did not come back";
  }
}

// A fork while other threads are in the middle of jobs: the child's pool has workers and runs
// every task once, and the parent's callers finish theirs. The forks start once every caller
// has done a job, and the callers allocate nothing in their loop: AddressSanitizer's allocator
// (GCC 12's runtime) takes no lock around a fork, so a child forked while another thread
// allocates, or starts, could wait for ever on a lock of the sanitizer's.
TEST(WorkerPoolFork, ChildOfAProcessWhoseThreadsAreInJobs) {
  constexpr std::size_t kTasks = 500;
  constexpr int kCallers = 3;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> in_their_loop{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&] {
      const auto runs = std::make_unique<std::atomic<int>[]>(kTasks);
      for (bool first = true; !stop.load(); first = false) {
        count_runs(runs.get(), kTasks);
        if (!each_ran_once(runs.get(), kTasks)) ++wrong;
        if (first) ++in_their_loop;
      }
    });
  while (in_their_loop.load() < kCallers) std::this_thread::sleep_for(1ms);
  for (int round = 0; round < 5; ++round) {
    std::this_thread::sleep_for(5ms);
    const pid_t child = fork();
    if (child == 0) {
      const bool right = every_task_once(5000);
      _exit(!right ? kWrongResult : !pool_has_workers() ? kNoWorkers : 0);
    }
    expect_clean_exit(child, "child forked beside busy callers");
  }
  stop.store(true);
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A normal exit (static destructors, exit handlers) right after work on the pool, with the
// workers still alive, must not wait for them forever.
TEST(WorkerPoolFork, ProcessExitsRightAfterWorkOnThePool) {
  const pid_t child = fork();
  if (child == 0) std::exit(every_task_once(5000) ? 0 : kWrongResult);
  expect_clean_exit(child, "exiting child");
}
#endif

// TARNVEL_THREADS: decimal digits alone, up to the cap; 0 and 1 both mean the calling thread
// alone; anything else leaves the default.
TEST(WorkerPoolSetting, ThreadCountsTheVariableMayAskFor) {
  const std::map<std::string, std::optional<unsigned>> cases = {
      {"2", 2u},       {"16", 16u},     {"1", 1u},           {"0", 1u},
      {"007", 7u},     {"1024", 1024u}, {"1025", std::nullopt}, {"99999999999", std::nullopt},
      {"", std::nullopt}, {"-3", std::nullopt}, {"+3", std::nullopt}, {" 3", std::nullopt},
      {"3 ", std::nullopt}, {"3x", std::nullopt}, {"0x10", std::nullopt}, {"2.5", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(detail::parse_thread_setting(text.c_str()), expected) << "'" << text << "'";
  }
  EXPECT_EQ(detail::parse_thread_setting(nullptr), std::nullopt);
}

#if TARNVEL_TEST_POSIX
// Run as a child of PoolStartsTheThreadsTheVariableAsksFor, the test program reports the
// workers its pool starts for one job, before any test runs, and exits.
const bool reports_pool_workers = [] {
  if (std::getenv("TARNVEL_REPORT_POOL_WORKERS") == nullptr) return false;
  const bool right = every_task_once(64);
  std::printf("%zu\n", right ? detail::pool_worker_count() : std::size_t{9999});
  std::fflush(stdout);
  std::_Exit(0);
}();

std::optional<std::size_t> workers_of_a_child_with(const std::string& setting) {
  // The shell's own /proc/self/exe would be the shell: the program's path is read here.
  char program[4096] = {};
  if (readlink("/proc/self/exe", program, sizeof program - 1) <= 0) return std::nullopt;
  const std::string command = "TARNVEL_REPORT_POOL_WORKERS=1 TARNVEL_THREADS='" + setting +
                              "' '" + program + "'";
  std::FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return std::nullopt;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, child) != nullptr;
  if (pclose(child) != 0 || !read) return std::nullopt;
  return std::strtoull(line, nullptr, 10);
}

TEST(WorkerPoolSetting, PoolStartsTheThreadsTheVariableAsksFor) {
  const std::size_t processors = detail::logical_processor_count();
  const std::map<std::string, std::size_t> workers = {
      {"3", 2}, {"2", 1}, {"1", 0}, {"0", 0}, {"many", processors - 1}, {"", processors - 1}};
  for (const auto& [setting, expected] : workers) {
    EXPECT_EQ(workers_of_a_child_with(setting), expected) << "TARNVEL_THREADS='" << setting << "'";
  }
}
#endif

}  // namespace
}  // namespace tarnvel
