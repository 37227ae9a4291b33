/*
 * Makes Python values as new references the caller owns; a failed decode returns null with the
 * exception set.
 */
#include "binding/python/python_values.h"

namespace tarnvel::python {

PyObject* utf8_text(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* none_value() { return PyRef::borrowed(Py_None).release(); }

}  // namespace tarnvel::python
