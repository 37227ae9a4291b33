#include "tarnvel/media_log.h"

#include <mutex>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define TARNVEL_HAS_FORK 1
#endif

extern "C" {
#include <libavutil/log.h>
}

namespace tarnvel {

// The live guards, linked through themselves so that taking part needs no allocation (a run may
// begin when memory is short), and so that a forked child can tell which of them belong to the
// thread that lives on in it.
struct LiveQuietGuards {
  std::mutex mutex;
  QuietMediaLog* newest = nullptr;
  int saved_level = AV_LOG_INFO;

  static LiveQuietGuards& instance() {
    // Never destroyed: a thread the embedding program leaves running at exit may still end a
    // run while static objects are torn down.
    static LiveQuietGuards* guards = [] {
      auto* created = new LiveQuietGuards;
#ifdef TARNVEL_HAS_FORK
      pthread_atfork(&before_fork, &in_parent_after_fork, &in_child_after_fork);
#endif
      return created;
    }();
    return *guards;
  }

  void link(QuietMediaLog& guard) {
    if (newest == nullptr) {
      saved_level = av_log_get_level();
      av_log_set_level(AV_LOG_QUIET);
    }
    guard.next_ = newest;
    if (newest != nullptr) newest->previous_ = &guard;
    newest = &guard;
  }

  void unlink(QuietMediaLog& guard) {
    detach(guard);
    if (newest == nullptr) av_log_set_level(saved_level);
  }

  void detach(QuietMediaLog& guard) {
    if (guard.previous_ != nullptr) guard.previous_->next_ = guard.next_;
    if (guard.next_ != nullptr) guard.next_->previous_ = guard.previous_;
    if (newest == &guard) newest = guard.next_;
    guard.next_ = guard.previous_ = nullptr;
  }

#ifdef TARNVEL_HAS_FORK
  // The lock is held across fork() so that the child's copy of the list is whole; in the child
  // the guards of vanished threads are dropped, and the level comes back at once when none of
  // the forking thread's remain.
  static void before_fork() { instance().mutex.lock(); }
  static void in_parent_after_fork() { instance().mutex.unlock(); }
  static void in_child_after_fork() {
    LiveQuietGuards& self = instance();
    const std::thread::id survivor = std::this_thread::get_id();
    QuietMediaLog* guard = self.newest;
    const bool quieted = guard != nullptr;
    while (guard != nullptr) {
      QuietMediaLog* next = guard->next_;
      if (guard->owner_ != survivor) self.detach(*guard);
      guard = next;
    }
    if (quieted && self.newest == nullptr) av_log_set_level(self.saved_level);
    self.mutex.unlock();
  }
#endif
};

namespace {

// Built while the library loads, before the program has threads that could fork: a child forked
// while another thread was building the list would get the initialization guard of instance()
// taken by a thread it does not have, and its first quieted call would wait for it for ever.
[[maybe_unused]] LiveQuietGuards& guards_built_at_load = LiveQuietGuards::instance();

}  // namespace

QuietMediaLog::QuietMediaLog() : owner_(std::this_thread::get_id()) {
  LiveQuietGuards& guards = LiveQuietGuards::instance();
  const std::lock_guard lock(guards.mutex);
  guards.link(*this);
}

QuietMediaLog::~QuietMediaLog() {
  LiveQuietGuards& guards = LiveQuietGuards::instance();
  const std::lock_guard lock(guards.mutex);
  guards.unlink(*this);
}

}  // namespace tarnvel
