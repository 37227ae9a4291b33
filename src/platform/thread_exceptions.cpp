#include "tarnvel/thread_exceptions.h"

#include <cstdlib>
#include <exception>

namespace tarnvel {

namespace {

// The size of the runtime's thread state (two words of exception bookkeeping and two of
// std::call_once's, in GCC's runtime): the size of the allocation glibc makes for it.
constexpr std::size_t kRuntimeThreadState = 32;

}  // namespace

bool prepare_thread_for_exceptions() noexcept {
  // An allocation of that size, freed again at once, stays in this thread's own cache of free
  // blocks, where the runtime's allocation finds it; if it fails, the runtime's would too.
  void* room = std::malloc(kRuntimeThreadState);
  if (room == nullptr) return false;
  std::free(room);
  // Reads the exception state, which brings it into being on the thread's first call.
  static_cast<void>(std::uncaught_exceptions());
  return true;
}

}  // namespace tarnvel
