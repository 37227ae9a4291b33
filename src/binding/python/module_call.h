#pragma once

#include <Python.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "binding/python/guarded_call.h"
#include "binding/python/progress_relay.h"
#include "tarnvel/tarnvel.h"

namespace tarnvel::python {

// What a call of the package adds to a call of tarnvel_rs. The defaults are tarnvel_rs's own,
// so a package call that sets none of them makes exactly the settings tarnvel_rs makes.
struct RunOptions {
  std::optional<double> io_timeout_seconds;  // the package's `timeout`
  bool skip_invalid_packets = false;         // the package's `strict=False`
  ProgressRelay* progress = nullptr;
  OpenHook opened;  // told about every source the run opens (the package's Detection.write)
};

// One call's run, as both modules make it: binds and converts (input, native_res=False,
// hwdec=None) from `args` and `kwargs` with tarnvel_rs's messages, fills the settings and runs
// them. Nothing, with the Python exception set, when the arguments are refused, the run was
// stopped (Ctrl-C, a signal handler, the progress callable) or the last progress call raised.
std::optional<std::expected<DetectionResult, DetectError>> run_module_call(
    const char* function_name, PyObject* args, PyObject* kwargs, const RunOptions& options);

// A module function from argument parsing to the returned object: `on_success(result)` or
// `on_failure(error)` makes the call's outcome.
template <class OnSuccess, class OnFailure>
PyObject* module_call(const char* function_name, PyObject* args, PyObject* kwargs,
                      const RunOptions& options, OnSuccess on_success, OnFailure on_failure) {
  return guarded_call(
      [&]() -> PyObject* {
        auto outcome = run_module_call(function_name, args, kwargs, options);
        if (!outcome) return nullptr;
        if (!*outcome) return on_failure(outcome->error());
        return on_success(std::move(**outcome));
      },
      [function_name] { return std::string("the detection run of ") + function_name + "()"; });
}

}  // namespace tarnvel::python
