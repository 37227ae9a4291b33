#pragma once

#include <Python.h>

#include <atomic>
#include <mutex>
#include <string>

namespace tarnvel::python {

// Tells any thread that Ctrl-C came during a call. The interpreter runs its signal handlers on
// the main thread only, when that thread asks; but a run can wait where its thread never gets
// to ask: the media library's own read-ahead thread (async:) waits for a silent source, and the
// run's thread waits for that thread. The read-ahead thread polls the run's stop query, which
// must not touch the interpreter.
//
// So for the call's duration the interpreter's wakeup descriptor, to which every caught signal
// writes its number, is a pipe of the call's own. A SIGINT number there, while SIGINT's handler
// is the interpreter's default (which always raises KeyboardInterrupt), means stop; any other
// signal waits for the calling thread to run its handler, as before. When the call ends, the
// previous wakeup descriptor comes back with every byte the pipe took, so that an event loop
// listening on it (asyncio) misses none. Nothing is watched where the descriptor cannot be
// replaced (a call from a thread other than the main one, or a platform without pipes): such
// calls stop as before.
//
// A child forked while a watch is armed (by another thread, mid-call) has no call to end it:
// registering `restore_wakeup_in_fork_children` once, at import, gives the child the previous
// wakeup descriptor back, and closes the call's pipe there.
class InterruptWatch {
 public:
  // Both on the calling thread, which holds the interpreter lock.
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // On any thread, without the interpreter: whether Ctrl-C has come since the call began.
  bool interrupt_seen();

 private:
  bool install(PyObject* signal_module);
  void take_pending_bytes();  // with mutex_ held

  int read_end_ = -1;
  int write_end_ = -1;
  long previous_fd_ = -1;
  bool armed_ = false;
  std::mutex mutex_;
  std::string taken_;  // the signal numbers read from the pipe, for the previous descriptor
  std::atomic<bool> seen_{false};
};

// Registers, through os.register_at_fork, what a forked child does about a watch armed at the
// fork. False with a Python error pending when it cannot; nothing to do where there is no fork.
bool restore_wakeup_in_fork_children();

}  // namespace tarnvel::python
