#include "binding/python/no_memory.h"

#include "binding/python/py_ref.h"

namespace tarnvel::python {

bool pending_error_is_bare_memory_error() {
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  const PyRef text(value != nullptr ? PyObject_Str(value) : nullptr);
  const bool has_text = text && PyUnicode_Check(text.get()) && PyUnicode_GetLength(text.get()) > 0;
  PyErr_Clear();  // what a failed str() left
  PyErr_Restore(type, value, traceback);
  return !has_text;
}

PyObject* raise_no_memory(const std::string& what) noexcept {
  if (PyErr_Occurred() != nullptr) {
    if (!pending_error_is_bare_memory_error()) return nullptr;
    PyErr_Clear();
  }
  // Formatted by the interpreter, so that no C++ allocation (which could throw again) is made;
  // an empty MemoryError if even this fails.
  return PyErr_Format(PyExc_MemoryError, "not enough memory for %s", what.c_str());
}

}  // namespace tarnvel::python
