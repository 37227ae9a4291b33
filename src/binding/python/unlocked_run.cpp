#include "binding/python/unlocked_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "binding/python/py_ref.h"

namespace tarnvel::python {

namespace {

// Whether this thread runs the interpreter's signal handlers: only its main thread does. Asked
// with the interpreter lock held. The threading module is looked up, never imported (an import
// in the middle of a call would run the caller's import hooks); where it is not imported, or the
// answer cannot be had, the answer is yes: checking for signals on another thread only costs a
// few takes of the lock.
bool runs_signal_handlers() {
  PyObject* modules = PySys_GetObject("modules");  // borrowed
  PyObject* threading = modules != nullptr ? PyMapping_GetItemString(modules, "threading")
                                           : nullptr;
  if (threading == nullptr) {
    PyErr_Clear();
    return true;
  }
  const PyRef owned_threading(threading);
  const PyRef main(PyObject_CallMethod(threading, "main_thread", nullptr));
  const PyRef ident(main ? PyObject_GetAttrString(main.get(), "ident") : nullptr);
  const unsigned long main_ident = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
  if (PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return true;
  }
  return main_ident == PyThread_get_thread_ident();
}

// Lets the interpreter run its signal handlers while a call decodes: a handler that raises
// (Ctrl-C's KeyboardInterrupt) stops the run. The run asks between frames and, while it waits
// for input, whenever the media library polls, which can be thousands of times a second. The
// lock is taken back at most every kInterval, and no sooner than kWaitShare times the last wait
// for it: while another Python thread is busy, each take waits for that thread's switch
// interval, and the run would otherwise spend a large part of its time waiting. Asked only on
// the calling thread, which released the lock as `state`.
class SignalCheck {
 public:
  explicit SignalCheck(PyThreadState* state) : state_(state) {}

  bool operator()() {
    const Clock::time_point now = Clock::now();
    if (now < next_) return false;
    PyEval_RestoreThread(state_);
    const Clock::time_point taken = Clock::now();
    const bool raised = PyErr_CheckSignals() != 0;
    PyEval_SaveThread();
    next_ = taken + std::max<Clock::duration>(kInterval, kWaitShare * (taken - now));
    return raised;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{20};
  static constexpr int kWaitShare = 4;  // the waits take at most a fifth of the run's time
  PyThreadState* state_;
  Clock::time_point next_{};
};

// The run's hooks: the signal check where this thread runs signal handlers, the stop query for
// the other threads, and the progress relay, whose callable's exception stops the run like a
// signal handler's, and the observer of the files the run opens.
RunHooks call_hooks(PyThreadState* state, bool check_signals, StopQuery stop_requested,
                    ProgressRelay* progress, OpenHook opened) {
  RunHooks hooks;
  if (check_signals) hooks.interrupt = SignalCheck(state);
  hooks.stop_requested = std::move(stop_requested);
  hooks.opened = std::move(opened);
  if (progress == nullptr) return hooks;
  hooks.progress = [progress, state](const ProgressReport& report) {
    progress->report(report, state);
  };
  hooks.interrupt = [progress, signals = std::move(hooks.interrupt)] {
    return progress->failed() || (signals && signals());
  };
  return hooks;
}

// Everything the call does without the interpreter lock.
std::expected<DetectionResult, DetectError> run_unlocked(const DetectionSettings& settings,
                                                        PyThreadState* state, bool check_signals,
                                                        StopQuery stop_requested,
                                                        ProgressRelay* progress,
                                                        OpenHook opened) {
  const RunHooks hooks = call_hooks(state, check_signals, std::move(stop_requested), progress,
                                    std::move(opened));
  // The media library's log is quiet while a call runs (it would otherwise write its warnings
  // about the caller's media to standard error) and back at the caller's level when the last
  // call running ends, whichever way it ends. The log callback is left alone (but for a
  // process with an address-space bound, where the decoder notes its errors).
  const QuietMediaLog quiet;
  return run_detection(settings, hooks);
}

}  // namespace

std::expected<DetectionResult, DetectError> run_without_interpreter_lock(
    const DetectionSettings& settings, StopQuery stop_requested, ProgressRelay* progress,
    OpenHook opened) {
  const bool check_signals = runs_signal_handlers();
  std::expected<DetectionResult, DetectError> outcome;
  std::exception_ptr failure;
  PyThreadState* const state = PyEval_SaveThread();
  // Only the standard library's exceptions are caught: a catch-all would also stop the unwind
  // that ends the thread at interpreter exit.
  try {
    outcome = run_unlocked(settings, state, check_signals, std::move(stop_requested), progress,
                           std::move(opened));
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // At interpreter exit a daemon thread ends in here, before the lock is its own again.
  PyEval_RestoreThread(state);
  if (failure) std::rethrow_exception(failure);
  return outcome;
}

}  // namespace tarnvel::python
