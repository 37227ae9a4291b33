#pragma once

#include <Python.h>

#include <expected>

#include "binding/python/progress_relay.h"
#include "tarnvel/tarnvel.h"

namespace tarnvel::python {

// Runs one detection with the interpreter lock released, so that other Python threads, and
// callbacks the media library makes into Python from its own threads (a log callback another
// library installed), go on meanwhile. Called, and returning, with the lock held.
//
// The run takes its turn after letting go of the lock, so calls from several threads still run
// one after another and a call waiting for its turn never keeps a running call from its hooks.
// It holds the turn while it quiets the media library's log. On the main thread it takes the
// lock back every 20 ms for the interpreter's signal handlers; an exception one of them raises
// stops the run (or the wait for the turn), stays pending, and the outcome is
// DetectError::interrupted. Other threads, which run no signal handlers, take the lock back
// only at the end.
//
// A C++ exception of the run (std::bad_alloc) is thrown again once the lock is held. At
// interpreter exit a daemon thread that takes the lock back is ended by the interpreter, on
// glibc (before Python 3.14) by a forced unwind of its stack: no caller may catch everything
// (catch (...)) around this, since a handler that does not throw that unwind again aborts the
// process. The unwind carries no exception object, so it cannot be caught by its type either
// without binding a null reference; catching std::exception leaves it alone.
//
// `stop_requested`, when given, is the run's stop query for threads that cannot ask the
// interpreter (RunHooks::stop_requested); it must not touch the interpreter. A `progress`
// relay is given the run's reports; once its callable has raised, the run stops as it does for
// a signal handler's exception (DetectError::interrupted, the exception pending). `opened`,
// when given, is told about every source the run opens, on threads without the lock.
std::expected<DetectionResult, DetectError> run_without_interpreter_lock(
    const DetectionSettings& settings, StopQuery stop_requested = {},
    ProgressRelay* progress = nullptr, OpenHook opened = {});

}  // namespace tarnvel::python
