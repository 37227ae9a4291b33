// The media room's process-wide state, shared by runs on several threads at once: the media
// library's log level and the picture memory of the live runs. Both must stay right while runs
// overlap, and in a child forked while other threads are in the middle of a run.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "decoder/picture_budget.h"
#include "tarnvel/media_log.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/wait.h>
#include <unistd.h>
#define TARNVEL_TEST_POSIX 1
#endif

namespace tarnvel {
namespace {

// A thread that holds `Held` from start() until finish().
template <typename Held, typename... Arguments>
class HoldingThread {
 public:
  explicit HoldingThread(Arguments... arguments)
      : thread_([this, arguments...] {
          std::optional<Held> held(std::in_place, arguments...);
          holding_.store(true);
          while (!release_.load()) std::this_thread::yield();
          held.reset();
        }) {
    while (!holding_.load()) std::this_thread::yield();
  }
  ~HoldingThread() { finish(); }

  void finish() {
    release_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> holding_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

// The test program keeps a guard of its own for its whole life (support/quiet_media_log.cpp),
// so a level set meanwhile is what the last guard gives back: guards that end before the last
// one must leave the level alone, in whatever order the threads end them.
TEST(QuietMediaLog, OnlyTheLastGuardOfAllThreadsGivesTheLevelBack) {
  const int program_level = av_log_get_level();
  for (const bool first_ends_first : {true, false}) {
    av_log_set_level(AV_LOG_WARNING);
    std::optional<HoldingThread<QuietMediaLog>> first(std::in_place);
    std::optional<HoldingThread<QuietMediaLog>> second(std::in_place);
    if (first_ends_first) {
      first.reset();
    } else {
      second.reset();
    }
    EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING) << first_ends_first;
    first.reset();
    second.reset();
    EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING) << first_ends_first;
  }
  av_log_set_level(program_level);
}

TEST(PictureMemoryShare, SharesOfLiveRunsCountTogether) {
  const std::uint64_t before = PictureMemoryShare::taken_in_process();
  constexpr std::uint64_t kTotal = std::uint64_t{1} << 40;  // far above what other tests take
  std::optional<PictureMemoryShare> first(std::in_place, kTotal, kTotal / 4 * 3);
  EXPECT_EQ(first->available(), kTotal - before);
  const PictureMemoryShare second(kTotal, kTotal / 2);
  EXPECT_EQ(second.available(), kTotal / 4 - before);
  EXPECT_EQ(PictureMemoryShare::taken_in_process(), kTotal);
  PictureMemoryShare moved = std::move(*first);
  first.reset();
  EXPECT_EQ(PictureMemoryShare::taken_in_process(), kTotal);
  moved = PictureMemoryShare();
  EXPECT_EQ(PictureMemoryShare::taken_in_process(), kTotal / 4);
}

#if TARNVEL_TEST_POSIX
// Forked from a thread of its own while two others hold a guard and a share (the program's
// main thread holds a guard too), the child has none of them: its log speaks again at the
// level the first guard found, and the whole budget is there for its runs. The child's exit
// status says which check failed.
TEST(ProcessWideStateFork, AChildForkedBesideRunningThreadsStartsWithNothingHeld) {
  const HoldingThread<QuietMediaLog> quieting;
  const HoldingThread<PictureMemoryShare, std::uint64_t, std::uint64_t> sharing(1000, 1000);
  ASSERT_EQ(av_log_get_level(), AV_LOG_QUIET);
  int status = -1;
  std::thread([&status] {
    const pid_t child = fork();
    if (child == 0) {
      if (av_log_get_level() == AV_LOG_QUIET) _exit(2);
      if (PictureMemoryShare::taken_in_process() != 0) _exit(3);
      {
        const QuietMediaLog guard;
        if (av_log_get_level() != AV_LOG_QUIET) _exit(4);
      }
      _exit(av_log_get_level() == AV_LOG_QUIET ? 5 : 0);
    }
    if (child > 0) waitpid(child, &status, 0);
  }).join();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
}
#endif

}  // namespace
}  // namespace tarnvel
