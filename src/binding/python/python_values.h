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

// A sequence made by New(count) of `count` items made by `item(k)`, stored by SetItem (which
// steals the item); null (with the exception set) on failure.
template <PyObject* (*New)(Py_ssize_t), int (*SetItem)(PyObject*, Py_ssize_t, PyObject*),
          class Item>
PyObject* build_sequence(std::size_t count, Item item) {
  PyRef sequence(New(static_cast<Py_ssize_t>(count)));
  if (!sequence) return nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    PyObject* value = item(k);
    if (value == nullptr) return nullptr;
    SetItem(sequence.get(), static_cast<Py_ssize_t>(k), value);
  }
  return sequence.release();
}

template <class Item>
PyObject* build_list(std::size_t count, Item item) {
  return build_sequence<PyList_New, PyList_SetItem>(count, item);
}

template <class Item>
PyObject* build_tuple(std::size_t count, Item item) {
  return build_sequence<PyTuple_New, PyTuple_SetItem>(count, item);
}

}  // namespace tarnvel::python
