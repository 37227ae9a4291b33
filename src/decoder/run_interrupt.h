#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

  // Stops the run for a reason of its own (a source its hooks refused), on any thread.
  void stop() { stopped_.store(true, std::memory_order_release); }

  // The latched answer, on any thread.
  bool requested() const { return stopped_.load(std::memory_order_acquire); }

  // A bound on how long one packet read may wait for data, kept apart from a stop: some
  // protocols (rtp past its start) have no timeout of their own, and the library then keeps
  // waiting for as long as the source is silent. Only reads between begin_read and end_read
  // count, so the time the run spends decoding and judging never does.
  void limit_read_wait(std::chrono::nanoseconds limit) { read_limit_ = limit; }
  void begin_read();
  void end_read() { read_started_.store(kNotReading, std::memory_order_release); }

  // On any thread: whether the read under way has waited longer than the limit. From then on
  // the read is over: the library is told to give up, and the run fails as timed out.
  bool read_expired();
  bool read_timed_out() const { return read_timed_out_.load(std::memory_order_acquire); }

 private:
  bool ask_hooks(bool on_owner);

  static constexpr std::int64_t kNotReading = -1;

  InterruptHook hook_;
  StopQuery any_thread_;
  std::thread::id owner_;
  std::atomic<bool> stopped_{false};
  std::chrono::nanoseconds read_limit_{0};  // 0: reads may wait for as long as it takes
  std::atomic<std::int64_t> read_started_{kNotReading};  // steady clock, in nanoseconds
  std::atomic<bool> read_timed_out_{false};
};

}  // namespace tarnvel
