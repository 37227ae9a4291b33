#pragma once

#include <Python.h>

#include <cstddef>
#include <string_view>

#include "binding/python/py_ref.h"

namespace tarnvel::python {

// A str of `text`, which the core hands back as UTF-8 (it quotes the caller's input, which was
// UTF-8 already); "replace" only guards against a library handing back something else.
PyObject* utf8_text(std::string_view text);

// A new reference to None.
PyObject* none_value();

// A list of `count` items made by `item(k)`; null (with the exception set) on failure.
template <class Item>
PyObject* build_list(std::size_t count, Item item) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    PyObject* value = item(k);
    if (value == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), value);  // steals `value`
  }
  return list.release();
}

// As build_list, a tuple.
template <class Item>
PyObject* build_tuple(std::size_t count, Item item) {
  PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(count)));
  if (!tuple) return nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    PyObject* value = item(k);
    if (value == nullptr) return nullptr;
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(k), value);  // steals `value`
  }
  return tuple.release();
}

}  // namespace tarnvel::python
