#pragma once

namespace tarnvel {

// Keeps the media library's own log lines off standard error while it lives, and puts back the
// log level it found when it ends. A run's failure is reported by its DetectError; the library's
// lines would only repeat, in other words, a cause that callers never show. The level is the
// library's one process-wide setting, so guards nest but must not overlap across threads.
class QuietMediaLog {
 public:
  QuietMediaLog();
  ~QuietMediaLog();
  QuietMediaLog(const QuietMediaLog&) = delete;
  QuietMediaLog& operator=(const QuietMediaLog&) = delete;

 private:
  int previous_level_;
};

}  // namespace tarnvel
