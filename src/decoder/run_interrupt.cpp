/*
 * Latches two separate verdicts, a stop and a read timeout, in atomics that other threads may
 * load. Once either is yes it stays yes, and later calls answer without asking the hooks or the
 * clock again.
 */
#include "decoder/run_interrupt.h"

namespace tarnvel {

bool RunInterrupt::ask_hooks(bool on_owner) {
  if (on_owner && hook_ && hook_()) return true;
  return any_thread_ && any_thread_();
}

bool RunInterrupt::check() {
  if (requested()) return true;
  if (!ask_hooks(std::this_thread::get_id() == owner_)) return false;
  stopped_.store(true, std::memory_order_release);
  return true;
}

namespace {

std::int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void RunInterrupt::begin_read() {
  if (read_limit_.count() > 0) read_started_.store(steady_now(), std::memory_order_release);
}

bool RunInterrupt::read_expired() {
  if (read_timed_out()) return true;
  const std::int64_t started = read_started_.load(std::memory_order_acquire);
  // With a limit of 50 ns, a read begun at 100 expires at 151, not at 150.
  if (started == kNotReading || steady_now() - started <= read_limit_.count()) return false;
  read_timed_out_.store(true, std::memory_order_release);
  return true;
}

}  // namespace tarnvel
