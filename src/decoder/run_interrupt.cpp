#include "decoder/run_interrupt.h"

namespace tarnvel {

bool RunInterrupt::check() {
  if (requested()) return true;
  if (!hook_ || std::this_thread::get_id() != owner_) return false;
  if (!hook_()) return false;
  stopped_.store(true, std::memory_order_release);
  return true;
}

int RunInterrupt::poll(void* self) {
  return static_cast<RunInterrupt*>(self)->check() ? 1 : 0;
}

}  // namespace tarnvel
