#pragma once

#include <atomic>
#include <thread>
#include <utility>

#include "tarnvel/run_hooks.h"

namespace tarnvel {

// Whether a run has been asked to stop. The hook is asked between frames and whenever the media
// library polls while it waits for input. The library may poll from threads of its own (a
// protocol that reads ahead on a thread does), where the hook must not run, since it may belong
// to an interpreter that only the run's thread may enter; there only the latched answer is read.
class RunInterrupt {
 public:
  // An empty hook never asks for a stop.
  explicit RunInterrupt(InterruptHook hook = {})
      : hook_(std::move(hook)), owner_(std::this_thread::get_id()) {}
  RunInterrupt(const RunInterrupt&) = delete;
  RunInterrupt& operator=(const RunInterrupt&) = delete;

  // On the run's thread: asks the hook, and from its first yes on answers yes. Elsewhere: the
  // latched answer.
  bool check();

  // Stops the run for a reason of its own (a source its hooks refused), on any thread.
  void stop() { stopped_.store(true, std::memory_order_release); }

  // The latched answer, on any thread.
  bool requested() const { return stopped_.load(std::memory_order_acquire); }

 private:
  InterruptHook hook_;
  std::thread::id owner_;
  std::atomic<bool> stopped_{false};
};

}  // namespace tarnvel
