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

}  // namespace tarnvel
