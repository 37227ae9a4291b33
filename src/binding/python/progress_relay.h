#pragma once

#include <Python.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "tarnvel/run_hooks.h"

namespace tarnvel::python {

// Hands a run's progress to a Python callable as callable(frames_done, frames_expected), where
// frames_expected is the stream's frame count or None. The run reports every frame without the
// interpreter lock; the relay takes the lock back for a call at most every kInterval, and the
// caller makes one more call once the run has ended. An exception the callable raises stays
// pending, and from then on the relay asks the run to stop.
class ProgressRelay {
 public:
  static constexpr std::chrono::milliseconds kInterval{250};

  explicit ProgressRelay(PyObject* callable) : callable_(callable) {}

  // From the run, on the calling thread, whose lock was released as `state`.
  void report(const ProgressReport& report, PyThreadState* state);

  // The call after the last frame, made with the lock held. False when the callable raised.
  bool finish(std::uint64_t frames_done);

  // The callable raised: the run should stop.
  bool failed() const { return failed_; }

 private:
  using Clock = std::chrono::steady_clock;

  bool call(std::uint64_t frames_done);

  PyObject* callable_;
  std::optional<std::uint64_t> frames_expected_;
  Clock::time_point next_{};
  bool failed_ = false;
};

}  // namespace tarnvel::python
