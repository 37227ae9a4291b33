#include "tarnvel/run_turn.h"

#include <chrono>
#include <mutex>

namespace tarnvel {

namespace {

// How often a waiting caller is asked whether it still wants the turn.
constexpr std::chrono::milliseconds kGiveUpPoll{20};

std::recursive_timed_mutex& turn_mutex() {
  // Never destroyed: a thread the interpreter leaves running at exit (a daemon thread) may
  // still hold it while static objects are torn down.
  static auto* mutex = new std::recursive_timed_mutex;
  return *mutex;
}

}  // namespace

RunTurn::RunTurn(const InterruptHook& give_up) {
  std::recursive_timed_mutex& mutex = turn_mutex();
  while (!mutex.try_lock_for(kGiveUpPoll)) {
    if (give_up && give_up()) return;
  }
  held_ = true;
}

RunTurn::~RunTurn() {
  if (held_) turn_mutex().unlock();
}

}  // namespace tarnvel
