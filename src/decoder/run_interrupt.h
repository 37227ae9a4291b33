#pragma once

#include <atomic>
#include <thread>
#include <utility>

#include "tarnvel/run_hooks.h"

namespace tarnvel {

// Whether a run has been asked to stop. The hook is asked between frames and whenever the media
// library polls while it waits for input. The library may poll from threads of its own (a
// protocol that reads ahead on a thread does), where the hook must not run, since it may belong
// to an interpreter that only the run's thread may enter; there the latched answer is read, and
// the any-thread query when the run has one.
class RunInterrupt {
 public:
  // Empty hooks never ask for a stop.
  explicit RunInterrupt(InterruptHook hook = {}, StopQuery any_thread = {})
      : hook_(std::move(hook)),
        any_thread_(std::move(any_thread)),
        owner_(std::this_thread::get_id()) {}
  RunInterrupt(const RunInterrupt&) = delete;
  RunInterrupt& operator=(const RunInterrupt&) = delete;

  // On the run's thread: asks the hook and the any-thread query, and from the first yes on
  // answers yes. Elsewhere: the latched answer, else the any-thread query's.
  bool check();

  // The latched answer, on any thread.
  bool requested() const { return stopped_.load(std::memory_order_acquire); }

 private:
  bool ask_hooks(bool on_owner);

  InterruptHook hook_;
  StopQuery any_thread_;
  std::thread::id owner_;
  std::atomic<bool> stopped_{false};
};

}  // namespace tarnvel
