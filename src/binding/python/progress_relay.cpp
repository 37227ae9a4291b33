/*
 * Thins a run's per-frame reports into calls of a Python callable, taking the interpreter lock
 * only when one is due.
 */
#include "binding/python/progress_relay.h"

#include "binding/python/py_ref.h"

namespace tarnvel::python {

void ProgressRelay::report(const ProgressReport& report, PyThreadState* state) {
  // Stored before the early returns, so finish() passes the newest count even when this report
  // makes no call.
  frames_expected_ = report.frames_expected;
  if (failed_) return;
  const Clock::time_point now = Clock::now();
  if (now < next_) return;
  PyEval_RestoreThread(state);
  failed_ = !call(report.frames_done);
  PyEval_SaveThread();
  // Counted from before the lock was taken: after a 300 ms call, the next report is due at once.
  next_ = now + kInterval;
}

bool ProgressRelay::finish(std::uint64_t frames_done) { return call(frames_done); }

bool ProgressRelay::call(std::uint64_t frames_done) {
  const PyRef done(PyLong_FromUnsignedLongLong(frames_done));
  if (!done) return false;
  PyRef expected = frames_expected_ ? PyRef(PyLong_FromUnsignedLongLong(*frames_expected_))
                                    : PyRef::borrowed(Py_None);
  if (!expected) return false;
  const PyRef outcome(
      PyObject_CallFunctionObjArgs(callable_, done.get(), expected.get(), nullptr));
  return static_cast<bool>(outcome);
}

}  // namespace tarnvel::python
