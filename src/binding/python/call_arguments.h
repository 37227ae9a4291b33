#pragma once

#include <Python.h>

#include <optional>
#include <string>

namespace tarnvel::python {

// The three caller values of a detection call, converted from Python objects.
struct CallArguments {
  std::string input;
  std::optional<std::string> hwdec;
  bool native_res = false;
};

// Binds `args` and `kwargs` to (input, native_res=False, hwdec=None) and converts them, input
// first. `function_name` is written into the messages as "<name>()". On failure the Python
// exception is set and nothing is returned.
std::optional<CallArguments> parse_call_arguments(const char* function_name, PyObject* args,
                                                  PyObject* kwargs);

}  // namespace tarnvel::python
