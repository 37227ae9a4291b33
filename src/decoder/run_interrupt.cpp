#include "decoder/run_interrupt.h"

namespace tarnvel {

bool RunInterrupt::check() {
  if (requested()) return true;
  if (!hook_ || std::this_thread::get_id() != owner_) return false;
  if (!hook_()) return false;
  stopped_.store(true, std::memory_order_release);
  return true;
}

}  // namespace tarnvel
