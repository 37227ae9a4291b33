// The native part of the package `tarnvel` (tarnvel._native): one detection run, through the
// call tarnvel_rs makes, kept in a capsule for the package's Detection, which reads plain
// values from it and renders it in the tool's formats. The package's Python code checks the
// arguments first with messages of its own; a run's failure comes back as a value, for the
// package to raise as its own exception.
#include <Python.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/package/opened_files.h"
#include "binding/package/result_values.h"
#include "binding/python/guarded_call.h"
#include "binding/python/interrupt_watch.h"
#include "binding/python/module_call.h"
#include "binding/python/module_export.h"
#include "binding/python/no_memory.h"
#include "binding/python/progress_relay.h"
#include "binding/python/py_ref.h"
#include "binding/python/python_values.h"
#include "output_formats/frame_times.h"
#include "output_formats/output_dir_files.h"
#include "output_formats/output_formats.h"
#include "output_files/atomic_file.h"
#include "output_files/file_identities.h"
#include "tarnvel/input_reads.h"
#include "tarnvel/tarnvel.h"
#include "tarnvel/utf8_path.h"

namespace tarnvel::python {

namespace {

constexpr const char* kResultCapsule = "tarnvel._native.result";
constexpr Py_ssize_t kSharedArguments = 3;  // (input, native_res, hwdec), as tarnvel_rs takes them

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

// A capsule that takes the result over.
PyObject* result_capsule(DetectionResult&& result) {
  const std::size_t frames = result.keyframe_flags.size();
  auto* owned = new DetectionResult(std::move(result));
  PyObject* capsule = PyCapsule_New(owned, kResultCapsule, free_result);
  if (capsule == nullptr) {
    delete owned;
    return raise_no_memory("the result of a detection of " + std::to_string(frames) + " frames");
  }
  return capsule;
}

const DetectionResult* capsule_result(PyObject* capsule) {
  return static_cast<const DetectionResult*>(PyCapsule_GetPointer(capsule, kResultCapsule));
}

// The package's own options, after the three arguments tarnvel_rs takes: progress (a callable
// or None), timeout (a positive float or None) and strict, checked by the package already.
bool parse_run_options(PyObject* args, std::optional<ProgressRelay>& relay, RunOptions& options) {
  const PyRef rest(PyTuple_GetSlice(args, kSharedArguments, PyTuple_Size(args)));
  PyObject* progress = nullptr;
  PyObject* timeout = nullptr;
  int strict = 0;
  if (!rest || !PyArg_ParseTuple(rest.get(), "OOp", &progress, &timeout, &strict)) return false;
  if (timeout != Py_None) {
    options.io_timeout_seconds = PyFloat_AsDouble(timeout);
    if (PyErr_Occurred() != nullptr) return false;
  }
  options.skip_invalid_packets = strict == 0;
  if (progress != Py_None) options.progress = &relay.emplace(progress);
  return true;
}

// detect(path, native_res, hwdec, progress, timeout, strict): (True, result capsule, opened
// files) or a failure value. The first three go through tarnvel_rs's own conversion.
PyObject* detect_values(PyObject* /*module*/, PyObject* args) {
  if (PyTuple_Size(args) != kSharedArguments + 3) {
    PyErr_SetString(PyExc_TypeError, "detect() takes exactly 6 arguments");
    return nullptr;
  }
  std::optional<ProgressRelay> relay;
  RunOptions options;
  if (!parse_run_options(args, relay, options)) return nullptr;
  const PyRef shared(PyTuple_GetSlice(args, 0, kSharedArguments));
  if (!shared) return nullptr;
  OpenedFiles opened;
  options.opened = opened.hook();
  return module_call("detect", shared.get(), nullptr, options,
                     [&opened](DetectionResult&& result) -> PyObject* {
                       // A run that delivered no frame fails here; tarnvel_rs gives [0].
                       if (const auto none = no_frame_failure(result)) return failure_value(*none);
                       const PyRef capsule(result_capsule(std::move(result)));
                       const PyRef files(opened.values());
                       if (!capsule || !files) return nullptr;
                       return PyTuple_Pack(3, Py_True, capsule.get(), files.get());
                     },
                     failure_value);
}

// values(result) and state(result): plain values read from a result capsule
// (result_values.h); `kWhat` names them in a MemoryError.
template <PyObject* (*Read)(const DetectionResult&), const char* kWhat>
PyObject* capsule_values(PyObject* /*module*/, PyObject* capsule) {
  const DetectionResult* result = capsule_result(capsule);
  if (result == nullptr) return nullptr;
  return guarded_call([&] { return Read(*result); }, [] { return std::string(kWhat); });
}

constexpr char kShownValues[] = "the values of a detection";
constexpr char kStateValues[] = "the state of a detection";

// restore(state): the result capsule of a state that state() made.
PyObject* restore_result(PyObject* /*module*/, PyObject* state) {
  return guarded_call(
      [&]() -> PyObject* {
        std::optional<DetectionResult> result = result_from_state(state);
        if (!result) return nullptr;
        return result_capsule(std::move(*result));
      },
      [] { return std::string("the result of a restored detection"); });
}

// The output format of that name; nothing (with ValueError set) for an unknown one.
std::optional<OutputFormat> format_named(const char* format_name) {
  std::optional<OutputFormat> format = find_output_format(format_name);
  if (!format) PyErr_Format(PyExc_ValueError, "unknown format '%s'", format_name);
  return format;
}

// render(result, format name, input name): (True, bytes) or a failure value.
PyObject* render_values(PyObject* /*module*/, PyObject* args) {
  PyObject* capsule = nullptr;
  const char* format_name = nullptr;
  const char* input = nullptr;
  if (!PyArg_ParseTuple(args, "Oss", &capsule, &format_name, &input)) return nullptr;
  const DetectionResult* result = capsule_result(capsule);
  if (result == nullptr) return nullptr;
  const std::optional<OutputFormat> format = format_named(format_name);
  if (!format) return nullptr;
  return guarded_call(
      [&]() -> PyObject* {
        const auto rendered = render_output(*format, input, *result);
        if (!rendered) return failure_value(rendered.error());
        const PyRef bytes(PyBytes_FromStringAndSize(rendered->data(),
                                                    static_cast<Py_ssize_t>(rendered->size())));
        if (!bytes) {
          return raise_no_memory("the " + std::string(format_name) + " output (" +
                                 std::to_string(rendered->size()) + " bytes)");
        }
        return PyTuple_Pack(2, Py_True, bytes.get());
      },
      [&] { return "the " + std::string(format_name) + " output"; });
}

// The format names, in the order of the tool's --help.
PyObject* format_names(PyObject* /*module*/, PyObject* /*unused*/) {
  const auto formats = output_formats();
  return build_tuple(formats.size(), [&](std::size_t k) { return utf8_text(formats[k].name); });
}

// The error categories' names, by code: the package's ErrorCategory is made from them.
PyObject* category_names(PyObject* /*module*/, PyObject* /*unused*/) {
  return build_tuple(std::size(kErrorCategories),
                     [&](std::size_t k) { return utf8_text(kErrorCategories[k].name); });
}

// The bytes of a Python bytes object; nothing (with TypeError set) for anything else.
std::optional<std::string> bytes_of(PyObject* object) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(object, &data, &size) != 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

PyObject* bytes_value(std::string_view text) {
  return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// output_dir_files(inputs, format, directory, keep_folders): names as bytes, as the tool's
// --output-dir plans them; (True, [file, ...]) or (False, the tool's usage message).
PyObject* output_dir_files_value(PyObject* /*module*/, PyObject* args) {
  PyObject* inputs_tuple = nullptr;
  const char* format_name = nullptr;
  PyObject* directory_bytes = nullptr;
  int keep_folders = 0;
  if (!PyArg_ParseTuple(args, "O!sSp", &PyTuple_Type, &inputs_tuple, &format_name,
                        &directory_bytes, &keep_folders)) {
    return nullptr;
  }
  const std::optional<OutputFormat> format = format_named(format_name);
  if (!format) return nullptr;
  return guarded_call(
      [&]() -> PyObject* {
        std::vector<std::string> inputs;
        for (Py_ssize_t k = 0; k < PyTuple_Size(inputs_tuple); ++k) {
          auto input = bytes_of(PyTuple_GetItem(inputs_tuple, k));
          if (!input) return nullptr;
          inputs.push_back(std::move(*input));
        }
        const auto directory = bytes_of(directory_bytes);
        if (!directory) return nullptr;
        try {
          const auto files = output_dir_files(inputs, *format, *directory, keep_folders != 0);
          if (!files) {
            const PyRef message(bytes_value(files.error()));
            return message ? PyTuple_Pack(2, Py_False, message.get()) : nullptr;
          }
          const PyRef list(
              build_list(files->size(), [&](std::size_t k) { return bytes_value((*files)[k]); }));
          return list ? PyTuple_Pack(2, Py_True, list.get()) : nullptr;
        } catch (const std::filesystem::filesystem_error& error) {  // the current folder is gone
          PyErr_SetString(PyExc_OSError, error.what());
          return nullptr;
        }
      },
      [&] {
        return "the plan of " + std::to_string(PyTuple_Size(inputs_tuple)) + " output files";
      });
}

// input_reads(input): what the media library reads locally to open `input` (bytes), as the
// tool's output guard asks it: (protocol, [path, ...], [descriptor, ...], unseen).
PyObject* input_reads_value(PyObject* /*module*/, PyObject* args) {
  PyObject* input_bytes = nullptr;
  if (!PyArg_ParseTuple(args, "S", &input_bytes)) return nullptr;
  const auto input = bytes_of(input_bytes);
  if (!input) return nullptr;
  return guarded_call(
      [&]() -> PyObject* {
        const InputReads reads = input_reads(*input);
        const PyRef protocol(utf8_text(reads.protocol));
        const PyRef paths(build_list(reads.paths.size(),
                                     [&](std::size_t k) { return bytes_value(reads.paths[k]); }));
        const PyRef descriptors(build_list(reads.descriptors.size(), [&](std::size_t k) {
          return PyLong_FromLong(reads.descriptors[k]);
        }));
        if (!protocol || !paths || !descriptors) return nullptr;
        return PyTuple_Pack(4, protocol.get(), paths.get(), descriptors.get(),
                            reads.unseen ? Py_True : Py_False);
      },
      [] { return std::string("the files of an input"); });
}

// Whether `target` is one of the files a run opened: the same file where an identity was kept,
// the same name otherwise (after a pickle, whose identities held on another machine only).
bool is_opened_file(const std::filesystem::path& target, const std::vector<OpenedFile>& opened) {
  const std::optional<FileIdentity> identity = identity_of(target);
  const std::string name = comparable_name(target);
  for (const OpenedFile& file : opened) {
    if ((file.identity && identity == file.identity) || file.name == name) return true;
  }
  return false;
}

// write_output with the interpreter free for other threads meanwhile (a FIFO's open waits for
// its reader); an exception is thrown again once the lock is back.
OutputStatus write_without_interpreter_lock(const std::filesystem::path& target,
                                            const std::string& content) {
  OutputStatus written;
  std::exception_ptr failure;
  PyThreadState* const state = PyEval_SaveThread();
  try {
    written = write_output(target, content, {});
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  PyEval_RestoreThread(state);
  if (failure) std::rethrow_exception(failure);
  return written;
}

// write(target, content, opened files): the tool's writing of an output file, refused for a
// file the run opened. (True,), (False, the tool's usage message) or a failure value.
PyObject* write_value(PyObject* /*module*/, PyObject* args) {
  PyObject* target_bytes = nullptr;
  PyObject* content_bytes = nullptr;
  PyObject* opened_values = nullptr;
  if (!PyArg_ParseTuple(args, "SSO", &target_bytes, &content_bytes, &opened_values)) {
    return nullptr;
  }
  return guarded_call(
      [&]() -> PyObject* {
        const auto target = bytes_of(target_bytes);
        const auto content = bytes_of(content_bytes);
        const auto opened = opened_files_of(opened_values);
        if (!target || !content || !opened) return nullptr;
        const std::filesystem::path path = path_of_utf8(*target);
        if (is_opened_file(path, *opened)) {
          const PyRef message(bytes_value(both_input_and_output(path)));
          return message ? PyTuple_Pack(2, Py_False, message.get()) : nullptr;
        }
        const OutputStatus written = write_without_interpreter_lock(path, *content);
        if (!written) return failure_value(written.error());
        return PyTuple_Pack(1, Py_True);
      },
      [&] { return std::string("the writing of an output file"); });
}

PyMethodDef module_functions[] = {
    {"detect", detect_values, METH_VARARGS,
     "detect(path, native_res, hwdec, progress, timeout, strict)\n--\n\n"
     "One detection run; (True, result) or (False, category, message, text)."},
    {"values", capsule_values<shown_values, kShownValues>, METH_O,
     "values(result)\n--\n\n"
     "(cut_frames, decisions, cut_times, frame_rate, skipped_packets, scenes, frame_times)."},
    {"state", capsule_values<result_state, kStateValues>, METH_O,
     "state(result)\n--\n\nThe plain values restore() makes the result again from."},
    {"restore", restore_result, METH_O,
     "restore(state)\n--\n\nThe result a state() value describes."},
    {"render", render_values, METH_VARARGS,
     "render(result, format, input)\n--\n\n"
     "The bytes of one output format; (True, bytes) or (False, category, message, text)."},
    {"formats", format_names, METH_NOARGS,
     "formats()\n--\n\nThe output format names, in the order of the tool's --help."},
    {"error_categories", category_names, METH_NOARGS,
     "error_categories()\n--\n\nThe error categories' names, as the tool's json gives them."},
    {"output_dir_files", output_dir_files_value, METH_VARARGS,
     "output_dir_files(inputs, format, directory, keep_folders)\n--\n\n"
     "The tool's --output-dir file of each input; (True, files) or (False, message)."},
    {"write", write_value, METH_VARARGS,
     "write(target, content, opened)\n--\n\n"
     "Writes an output file as the tool does; (True,), (False, message) or a failure value."},
    {"input_reads", input_reads_value, METH_VARARGS,
     "input_reads(input)\n--\n\n"
     "(protocol, paths, descriptors, unseen): what opening the input reads locally."},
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
  if (!tarnvel::python::restore_wakeup_in_fork_children()) return nullptr;
  return PyModule_Create(&tarnvel::python::module_definition);
}
