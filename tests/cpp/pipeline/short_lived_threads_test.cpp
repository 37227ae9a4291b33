// Detections on threads that end right after them: a thread's scratch memory must outlive
// nothing and be released cleanly when the thread ends, on every kind of thread a caller may
// have (std::thread, and on Windows _beginthreadex, which CPython's threads are). A fault here
// crashes the process at a thread's exit or hangs it at the process's exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "support/media.h"
#include "tarnvel/detection.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#endif

namespace tarnvel {
namespace {

using Outcome = std::expected<DetectionResult, DetectError>;

// Both analysis sizes: the native one measures on bigger pictures, with more scratch memory.
std::vector<std::uint64_t> cuts_on(const std::filesystem::path& clip, bool native_res,
                                   const std::function<void(std::function<void()>)>& start) {
  Outcome outcome = std::unexpected(DetectError{ErrorCategory::Internal, "never ran"});
  start([&] { outcome = run_detection(make_detection_settings(clip.string(), {}, native_res)); });
  if (!outcome) return {};
  return outcome->cut_frames;
}

void on_std_thread(std::function<void()> work) { std::thread(std::move(work)).join(); }

#ifdef _WIN32
unsigned __stdcall run_work(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return 0;
}

void on_beginthreadex(std::function<void()> work) {
  const auto handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &run_work, &work, 0,
                                                              nullptr));
  ASSERT_NE(handle, nullptr);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}
#endif

class ShortLivedThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    testing::ClipRecipe recipe;
    recipe.shots = {{"testsrc2", 8}, {"mandelbrot", 8}};
    recipe.width = 320;
    recipe.height = 180;
    clip_ = testing::make_video(*dir_ / "two_shots.mp4", recipe);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static testing::TempDir* dir_;
  static std::filesystem::path clip_;
};
testing::TempDir* ShortLivedThreads::dir_ = nullptr;
std::filesystem::path ShortLivedThreads::clip_;

TEST_F(ShortLivedThreads, EachDetectsAsTheMainThreadAndEndsCleanly) {
  struct Starter {
    const char* name;
    void (*start)(std::function<void()>);
  };
  const Starter starters[] = {
      {"std::thread", &on_std_thread},
#ifdef _WIN32
      {"_beginthreadex", &on_beginthreadex},
#endif
  };
  for (const bool native_res : {false, true}) {
    const auto expected = cuts_on(clip_, native_res, [](auto work) { work(); });
    ASSERT_EQ(expected, (std::vector<std::uint64_t>{0, 8}));
    for (const Starter& starter : starters) {
      SCOPED_TRACE(starter.name);
      for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(cuts_on(clip_, native_res, starter.start), expected) << "round " << round;
      }
    }
  }
}

// Threads that run at the same time and end close together, as a thread pool's do when it
// shrinks: their scratch is released while the others still use theirs.
TEST_F(ShortLivedThreads, SeveralAtOnceEachDetectAsTheMainThread) {
  const auto expected = cuts_on(clip_, true, [](auto work) { work(); });
  for (int round = 0; round < 5; ++round) {
    std::vector<std::vector<std::uint64_t>> cuts(4);
    std::vector<std::thread> threads;
    for (auto& result : cuts)
      threads.emplace_back([&] { result = cuts_on(clip_, true, [](auto work) { work(); }); });
    for (std::thread& thread : threads) thread.join();
    for (const auto& result : cuts) EXPECT_EQ(result, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace tarnvel
