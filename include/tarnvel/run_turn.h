#pragma once

#include "tarnvel/run_hooks.h"

namespace tarnvel {

// A process-wide turn at running detections, for callers whose runs must happen one after
// another although they come from several threads: the Python module, whose calls run without
// the interpreter lock. While a thread holds the turn, process-wide settings such as the media
// library's log level (QuietMediaLog) are its alone. The thread that holds the turn may take it
// again (a call made from inside a hook of its own run) and then runs nested.
class RunTurn {
 public:
  // Waits for the turn. `give_up`, when given, is asked about every 20 ms while the wait lasts
  // (on this thread); a yes ends the wait without the turn.
  explicit RunTurn(const InterruptHook& give_up = {});
  ~RunTurn();
  RunTurn(const RunTurn&) = delete;
  RunTurn& operator=(const RunTurn&) = delete;

  // False when the wait was given up.
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

}  // namespace tarnvel
