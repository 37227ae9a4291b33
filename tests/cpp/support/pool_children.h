#pragma once

// Children of a test process that use the worker pool: each runs with a deadline, so a hang or
// a signal in the child fails the test instead of ending it.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/worker_pool.h"

#if defined(__unix__) || defined(__APPLE__)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnvel::testing {

// Exit codes of the children: 0 right result, 3 wrong result, 5 a pool without workers.
inline constexpr int kWrongResult = 3;
inline constexpr int kNoWorkers = 5;

// The child's wait status, or nothing when it had to be killed at the deadline.
inline std::optional<int> wait_for(pid_t child, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return std::nullopt;
}

inline void expect_clean_exit(pid_t child, const char* what) {
  ASSERT_GE(child, 0) << "fork failed";
  const std::optional<int> status = wait_for(child, std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << what << ": the child hung";
  ASSERT_TRUE(WIFEXITED(*status)) << what << ": the child died with signal " << WTERMSIG(*status);
  const int code = WEXITSTATUS(*status);
  EXPECT_EQ(code, 0) << what
                     << (code == kWrongResult ? ": wrong result in the child"
                         : code == kNoWorkers ? ": the child's pool has no workers"
                                              : ": child failed");
}

// Whether work handed to the pool runs on more than the calling thread. A child that inherited
// a stale pool would do everything alone: right results, a fraction of the speed.
inline bool pool_has_workers() {
  if (std::thread::hardware_concurrency() < 2) return true;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  detail::run_tasks_on_pool(64, [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  return threads.size() >= 2;
}

}  // namespace tarnvel::testing

#endif
