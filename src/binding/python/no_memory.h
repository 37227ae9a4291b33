#pragma once

#include <Python.h>

#include <string>

namespace tarnvel::python {

// Whether the pending exception is what the interpreter raises for a failed allocation: a
// MemoryError without a text of its own.
bool pending_error_is_bare_memory_error();

// Raises MemoryError saying what could not be allocated, in place of the bare one the
// interpreter raised for the failed allocation (or of none, after std::bad_alloc). Any other
// pending exception, a MemoryError with a text of its own included, is left as it is. Returns
// nullptr, the value a failing call returns. Throws nothing, so a handler of std::bad_alloc
// may call it.
PyObject* raise_no_memory(const std::string& what) noexcept;

}  // namespace tarnvel::python
