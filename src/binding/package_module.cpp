// The native part of the package `tarnvel` (tarnvel._native): one detection run handed back
// as plain Python values, with a capsule that keeps the run's result for rendering it in the
// tool's formats. The package's Python code checks the arguments and builds its objects from
// these values; a run's failure comes back as a value too, for the package to raise as its own
// exception.
#include <Python.h>

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "binding/python/detection_call.h"
#include "binding/python/module_export.h"
#include "binding/python/no_memory.h"
#include "binding/python/progress_relay.h"
#include "binding/python/py_ref.h"
#include "output_formats/frame_times.h"
#include "output_formats/output_formats.h"
#include "tarnvel/tarnvel.h"

namespace tarnvel::python {

namespace {

constexpr const char* kResultCapsule = "tarnvel._native.result";

PyObject* utf8_text(std::string_view text) {
  // The texts quote the caller's input, which is UTF-8 already; "replace" only guards against
  // a library handing back something else.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// (False, category name, message, shown text): a failed run or rendering.
PyObject* failure_value(const DetectError& error) {
  const PyRef name(utf8_text(error_category_entry(error.category).name));
  const PyRef message(utf8_text(error.message));
  const PyRef shown(utf8_text(error.display_text()));
  if (!name || !message || !shown) return raise_no_memory("the text of a failed run");
  return PyTuple_Pack(4, Py_False, name.get(), message.get(), shown.get());
}

void free_result(PyObject* capsule) {
  delete static_cast<DetectionResult*>(PyCapsule_GetPointer(capsule, kResultCapsule));
}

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

PyObject* optional_seconds(std::optional<double> seconds) {
  if (!seconds) return PyRef::borrowed(Py_None).release();
  return PyFloat_FromDouble(*seconds);
}

PyObject* frame_rate_value(const StreamTiming& timing) {
  if (!timing.frame_rate) return PyRef::borrowed(Py_None).release();
  return Py_BuildValue("(ii)", timing.frame_rate->num, timing.frame_rate->den);
}

// (True, capsule, cut_frames, decisions, cut_times, frame_rate, skipped_packets). The capsule
// takes the result over.
PyObject* success_value(DetectionResult&& result) {
  const std::size_t frames = result.keyframe_flags.size();
  const DetectionResult& kept = result;
  const PyRef cut_frames(build_list(kept.cut_frames.size(), [&](std::size_t k) {
    return PyLong_FromUnsignedLongLong(kept.cut_frames[k]);
  }));
  const PyRef decisions(build_list(frames, [&](std::size_t k) {
    return PyBool_FromLong(kept.keyframe_flags[k] ? 1 : 0);
  }));
  const PyRef cut_times(build_list(kept.cut_frames.size(), [&](std::size_t k) {
    return optional_seconds(frame_seconds(kept, kept.cut_frames[k]));
  }));
  const PyRef frame_rate(cut_times ? frame_rate_value(kept.timing) : nullptr);
  const PyRef skipped_packets(PyLong_FromUnsignedLongLong(kept.skipped_packets));
  if (!cut_frames || !decisions || !cut_times || !frame_rate || !skipped_packets) {
    return raise_no_memory("the values of a detection of " + std::to_string(frames) + " frames");
  }
  auto* owned = new DetectionResult(std::move(result));
  PyRef capsule(PyCapsule_New(owned, kResultCapsule, free_result));
  if (!capsule) {
    delete owned;
    return raise_no_memory("the result of a detection of " + std::to_string(frames) + " frames");
  }
  return PyTuple_Pack(7, Py_True, capsule.get(), cut_frames.get(), decisions.get(),
                      cut_times.get(), frame_rate.get(), skipped_packets.get());
}

// As the tool's options make them: the timeout bounds every read, and only a strict run fails
// at the first packet the decoder refuses (the others count the refusals).
DetectionSettings settings_of(const char* path, int native_res, const char* hwdec,
                              PyObject* timeout, int strict) {
  DetectionSettings settings = make_detection_settings(
      path, hwdec != nullptr ? std::optional<std::string>(hwdec) : std::nullopt, native_res != 0);
  if (timeout != Py_None) settings.io_timeout_seconds = PyFloat_AsDouble(timeout);
  settings.skip_invalid_packets = strict == 0;
  return settings;
}

// detect(path, native_res, hwdec, progress, timeout, strict), every argument checked by the
// package already: path a str, hwdec a str or None, progress a callable or None, timeout a
// positive float or None.
PyObject* detect_values(PyObject* /*module*/, PyObject* args) {
  const char* path = nullptr;
  int native_res = 0;
  const char* hwdec = nullptr;
  PyObject* progress = nullptr;
  PyObject* timeout = nullptr;
  int strict = 0;
  if (!PyArg_ParseTuple(args, "spzOOp", &path, &native_res, &hwdec, &progress, &timeout,
                        &strict)) {
    return nullptr;
  }
  try {
    const DetectionSettings settings = settings_of(path, native_res, hwdec, timeout, strict);
    if (PyErr_Occurred() != nullptr) return nullptr;
    std::optional<ProgressRelay> relay;
    if (progress != Py_None) relay.emplace(progress);
    auto result = run_detection_call(settings, relay ? &*relay : nullptr);
    // Ctrl-C, a signal handler or the progress callable stopped the run: their exception is
    // the call's outcome.
    if (!result && result.error().interrupted) return raise_interruption();
    if (!result) return failure_value(result.error());
    if (const auto none = no_frame_failure(*result)) return failure_value(*none);
    if (relay && !relay->finish(result->keyframe_flags.size())) return nullptr;
    return success_value(std::move(*result));
  } catch (const std::bad_alloc&) {
    return raise_no_memory("the detection run of detect()");
  } catch (const std::exception&) {
    PyErr_SetString(PyExc_RuntimeError, "internal error: unexpected failure in the detection call");
    return nullptr;
  }
}

// render(capsule, format name, input name): (True, bytes) or a failure value.
PyObject* render_values(PyObject* /*module*/, PyObject* args) {
  PyObject* capsule = nullptr;
  const char* format_name = nullptr;
  const char* input = nullptr;
  if (!PyArg_ParseTuple(args, "Oss", &capsule, &format_name, &input)) return nullptr;
  const auto* result = static_cast<const DetectionResult*>(
      PyCapsule_GetPointer(capsule, kResultCapsule));
  if (result == nullptr) return nullptr;
  const std::optional<OutputFormat> format = find_output_format(format_name);
  if (!format) {
    PyErr_Format(PyExc_ValueError, "unknown format '%s'", format_name);
    return nullptr;
  }
  try {
    const auto rendered = render_output(*format, input, *result);
    if (!rendered) return failure_value(rendered.error());
    const PyRef bytes(PyBytes_FromStringAndSize(rendered->data(),
                                                static_cast<Py_ssize_t>(rendered->size())));
    if (!bytes) {
      return raise_no_memory("the " + std::string(format_name) + " output (" +
                             std::to_string(rendered->size()) + " bytes)");
    }
    return PyTuple_Pack(2, Py_True, bytes.get());
  } catch (const std::bad_alloc&) {
    return raise_no_memory("the " + std::string(format_name) + " output");
  }
}

// The format names, in the order of the tool's --help.
PyObject* format_names(PyObject* /*module*/, PyObject* /*unused*/) {
  const auto formats = output_formats();
  PyRef names(PyTuple_New(static_cast<Py_ssize_t>(formats.size())));
  if (!names) return nullptr;
  for (std::size_t k = 0; k < formats.size(); ++k) {
    PyObject* name = utf8_text(formats[k].name);
    if (name == nullptr) return nullptr;
    PyTuple_SetItem(names.get(), static_cast<Py_ssize_t>(k), name);  // steals `name`
  }
  return names.release();
}

PyMethodDef module_functions[] = {
    {"detect", detect_values, METH_VARARGS,
     "detect(path, native_res, hwdec, progress, timeout, strict)\n--\n\n"
     "One detection run; (True, result, cut_frames, decisions, cut_times, frame_rate,\n"
     "skipped_packets) or (False, category, message, text)."},
    {"render", render_values, METH_VARARGS,
     "render(result, format, input)\n--\n\n"
     "The bytes of one output format; (True, bytes) or (False, category, message, text)."},
    {"formats", format_names, METH_NOARGS,
     "formats()\n--\n\nThe output format names, in the order of the tool's --help."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tarnvel._native",  // m_name
    "The native part of tarnvel: use the package's own functions.",
    0,                 // m_size: no per-module state
    module_functions,  // m_methods
    nullptr,           // m_slots
    nullptr,           // m_traverse
    nullptr,           // m_clear
    nullptr,           // m_free
};

}  // namespace

}  // namespace tarnvel::python

extern "C" TARNVEL_MODULE_EXPORT PyObject* PyInit__native() {
  return PyModule_Create(&tarnvel::python::module_definition);
}
