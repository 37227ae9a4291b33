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
  // Both go through volatile objects: the compiler may drop an allocation nothing reads, and
  // std::uncaught_exceptions() is declared pure, so a call whose result is unused may go too.
  void* volatile room = std::malloc(kRuntimeThreadState);
  if (room == nullptr) return false;
  std::free(room);
  // Reads the exception state, which brings it into being on the thread's first call.
  [[maybe_unused]] const volatile int in_flight = std::uncaught_exceptions();
  return true;
}

}  // namespace tarnvel
