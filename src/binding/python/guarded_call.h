#pragma once

#include <Python.h>

#include <exception>
#include <new>

#include "binding/python/no_memory.h"
#include "tarnvel/thread_exceptions.h"

namespace tarnvel::python {

// Runs the part of a module function that may meet a C++ exception. None may cross into the
// interpreter, so the few that can occur (the standard library's: allocation failures) end
// here as Python errors; `what_failed()` says what could not be allocated. Nothing catches
// all: the unwind that ends a daemon thread at interpreter exit must pass
// (binding/python/unlocked_run.h). The calling thread may be one the interpreter started after
// the module was loaded: it gets its exception state first, so that a throw cannot end the
// process (tarnvel/thread_exceptions.h). Without it nothing here may throw, so the text
// what_failed() would allocate is not asked for.
template <class Body, class WhatFailed>
PyObject* guarded_call(Body body, WhatFailed what_failed) {
  if (!prepare_thread_for_exceptions()) return PyErr_NoMemory();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // The text is allocated too; when even that fails, the MemoryError is a bare one (a second
    // std::bad_alloc would leave the call through the interpreter and end the process).
    try {
      return raise_no_memory(what_failed());
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();
    }
  } catch (const std::exception&) {
    PyErr_SetString(PyExc_RuntimeError, "internal error: unexpected failure in the detection call");
    return nullptr;
  }
}

}  // namespace tarnvel::python
