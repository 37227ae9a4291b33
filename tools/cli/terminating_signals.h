#pragma once

#include <chrono>

namespace tarnvel::cli {

// The terminating signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that end the tool before it is
// done, and on Windows the console's control events, taken as signals: Ctrl+C as SIGINT,
// Ctrl+Break as SIGBREAK, a closed console, a log-off or a shut-down as SIGTERM
// (terminating_signals_posix.cpp, terminating_signals_windows.cpp).
//
// The signals are blocked in every thread and taken by one thread of their own with sigwait.
// The first one is only recorded (stop_signal): the runs see it through their interruption
// hooks and stop, no temporary file is created or renamed into place after it, and the tool
// then leaves through exit_for_signal. Threads blocked in a system call, where no hook is
// asked, are woken with a signal of their own (the call fails with EINTR) every few
// milliseconds. A thread may still be stuck where that does not help (a wait that retries an
// interrupted call), so a second signal, or the first one left unanswered for
// kStopGracePeriod, makes the signal thread remove the temporary files and end the process
// itself. Either way the status is 128 plus the first signal's number and no half-written
// file outlives the run.
//
// Must be called before any other thread starts, since threads inherit the blocked signals.
// Signals that were ignored when the tool started (nohup, background jobs) stay ignored.
//
// On Windows each control event runs its handler on a thread of its own, which records the
// first event and waits out the grace period before ending the process itself; a second event
// ends it at once. The system ends a process whose console closes as soon as the handler
// returns, so the handler never returns: the clean-up happens first. Windows has no signal to
// wake a blocked call with; the grace period covers such a wait.
void handle_terminating_signals();

inline constexpr std::chrono::milliseconds kStopGracePeriod{1500};

// Ignores SIGXFSZ, which a write beyond the file size limit (ulimit -f) raises and which would
// end the tool with no message, leaving its temporary file behind. Ignored, the write fails with
// EFBIG instead and is reported like any failed write: the temporary file is removed and the
// old output kept.
void ignore_file_size_signal();

// The first terminating signal received, 0 while none has come.
int stop_signal();

// For the system's side: records `signal_number` as the stop signal when it is the first, and
// returns 0 then; otherwise returns the first one's number.
int record_stop_signal(int signal_number);

// Removes every temporary file and ends the process with 128 plus `signal_number`, without
// flushing any stream: what is still buffered belongs to a run that did not finish.
[[noreturn]] void exit_for_signal(int signal_number);

}  // namespace tarnvel::cli
