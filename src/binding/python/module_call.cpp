#include "binding/python/module_call.h"

#include "binding/python/call_arguments.h"
#include "binding/python/detection_call.h"
#include "binding/python/no_memory.h"

namespace tarnvel::python {

namespace {

// Ends a call whose arguments did not convert. The parser's pending exception is the outcome:
// the TypeError of a bad argument, or the interpreter's own error (a UnicodeEncodeError, one
// raised by a __bool__). Only a failed allocation inside the interpreter, which leaves a bare
// MemoryError, is given a text, as every other allocation failure of a call is.
void fail_unconverted_arguments(const char* function_name) {
  if (!pending_error_is_bare_memory_error()) return;
  raise_no_memory(std::string("the arguments of ") + function_name + "()");
}

// The caller's three values as tarnvel_rs converts them, the fixed detector parameters, then
// `options`.
DetectionSettings call_settings(std::string input, std::optional<std::string> hwdec,
                                bool native_res, const RunOptions& options) {
  DetectionSettings settings =
      make_detection_settings(std::move(input), std::move(hwdec), native_res);
  settings.io_timeout_seconds = options.io_timeout_seconds;
  settings.skip_invalid_packets = options.skip_invalid_packets;
  return settings;
}

}  // namespace

std::optional<std::expected<DetectionResult, DetectError>> run_module_call(
    const char* function_name, PyObject* args, PyObject* kwargs, const RunOptions& options) {
  std::optional<CallArguments> arguments = parse_call_arguments(function_name, args, kwargs);
  if (!arguments) {
    fail_unconverted_arguments(function_name);
    return std::nullopt;
  }
  const DetectionSettings settings = call_settings(
      std::move(arguments->input), std::move(arguments->hwdec), arguments->native_res, options);
  auto result = run_detection_call(settings, options.progress, options.opened);
  // A signal handler raised (KeyboardInterrupt, say), or the progress callable did: their
  // exception is the call's outcome.
  if (!result && result.error().interrupted) {
    raise_interruption();
    return std::nullopt;
  }
  if (result && options.progress != nullptr &&
      !options.progress->finish(result->keyframe_flags.size())) {
    return std::nullopt;
  }
  return result;
}

}  // namespace tarnvel::python
