#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tarnvel {

struct ProgressReport {
  std::uint64_t frames_done = 0;
  std::optional<double> fraction;  // 0..1 where the stream's length is known
};

using ProgressHook = std::function<void(const ProgressReport&)>;

// Answers whether the run should stop now. It is only ever called on the thread that started
// the run: between frames, and while the media library waits for input.
using InterruptHook = std::function<bool()>;

// Answers the same question on any thread, concurrently with everything else: the media
// library's own threads ask it (a protocol that reads ahead on a thread of its own waits there,
// while the run's thread waits for that thread and cannot ask `interrupt`).
using StopQuery = std::function<bool()>;

// Optional observers of a run. None of them changes what a run that is not stopped computes.
struct RunHooks {
  ProgressHook progress;    // called after every judged frame
  InterruptHook interrupt;  // true stops the run, which then reports DetectError::interrupted
  // Where a stop can be told without the run's thread; empty, other threads only see a stop
  // that `interrupt` has already answered.
  StopQuery stop_requested;
};

}  // namespace tarnvel
