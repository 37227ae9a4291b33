#pragma once

#include <thread>

namespace tarnvel {

// Keeps the media library's own log lines off standard error while any guard lives, and puts
// back the log level it found when the last one ends. A run's failure is reported by its
// DetectError; the library's lines would only repeat, in other words, a cause that callers never
// show. The level is the library's one process-wide setting, so the guards of all threads are
// counted together: runs on several threads overlap freely, the first one quiets the log and the
// last one gives the level back. A process forked while guards live keeps only those of the
// forking thread (the others' threads are gone), and gets the level back when they end.
class QuietMediaLog {
 public:
  QuietMediaLog();
  ~QuietMediaLog();
  QuietMediaLog(const QuietMediaLog&) = delete;
  QuietMediaLog& operator=(const QuietMediaLog&) = delete;

 private:
  friend struct LiveQuietGuards;
  std::thread::id owner_;
  QuietMediaLog* next_ = nullptr;  // the guard that began before this one
  QuietMediaLog* previous_ = nullptr;
};

}  // namespace tarnvel
