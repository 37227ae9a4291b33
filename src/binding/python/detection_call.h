#pragma once

#include <Python.h>

#include <expected>

#include "binding/python/progress_relay.h"
#include "tarnvel/tarnvel.h"

namespace tarnvel::python {

// One module call's run, as both modules make it: without the interpreter lock
// (run_without_interpreter_lock), Ctrl-C watched for the threads that cannot ask the
// interpreter (InterruptWatch), progress handed to `progress` when given. Called, and
// returning, with the lock held.
std::expected<DetectionResult, DetectError> run_detection_call(
    const DetectionSettings& settings, ProgressRelay* progress = nullptr, OpenHook opened = {});

// The outcome of a stopped run (DetectError::interrupted): returns nullptr with the exception
// set. A handler that raised left its exception pending; a stop that Ctrl-C asked for off the
// calling thread has not run the handler yet, which raises KeyboardInterrupt now.
PyObject* raise_interruption();

}  // namespace tarnvel::python
