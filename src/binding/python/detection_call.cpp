/*
 * Runs one detection under an InterruptWatch and turns a stopped run into a Python exception.
 */
#include "binding/python/detection_call.h"

#include <utility>

#include "binding/python/interrupt_watch.h"
#include "binding/python/unlocked_run.h"

namespace tarnvel::python {

std::expected<DetectionResult, DetectError> run_detection_call(const DetectionSettings& settings,
                                                               ProgressRelay* progress,
                                                               OpenHook opened) {
  // Created and ended with the interpreter lock held; asked without it.
  InterruptWatch watch;
  // The lambda refers to `watch`, which is destroyed only after the run has returned.
  return run_without_interpreter_lock(
      settings, [&watch] { return watch.interrupt_seen(); }, progress, std::move(opened));
}

PyObject* raise_interruption() {
  // PyErr_CheckSignals runs pending handlers; if none raises, KeyboardInterrupt is set, so nullptr
  // is not returned without an exception.
  if (!PyErr_Occurred() && PyErr_CheckSignals() == 0 && !PyErr_Occurred()) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
  }
  return nullptr;
}

}  // namespace tarnvel::python
