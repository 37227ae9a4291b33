// The extension module: converts a call's arguments, runs one detection and hands the outcome
// back as a Python value or exception. It keeps no state between calls; the run itself goes on
// without the interpreter lock (binding/python/unlocked_run.h).
#include <Python.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <string>

#include "binding/python/interrupt_watch.h"
#include "binding/python/module_call.h"
#include "binding/python/module_export.h"
#include "binding/python/no_memory.h"
#include "binding/python/py_ref.h"
#include "binding/python/python_values.h"
#include "tarnvel/tarnvel.h"

namespace tarnvel::python {

namespace {

PyObject* raise_detect_error(const DetectError& error) {
  const PyRef message(utf8_text(error.display_text()));
  if (message) PyErr_SetObject(PyExc_RuntimeError, message.get());
  return nullptr;
}

PyObject* cut_frames_to_list(const DetectionResult& result) {
  const std::size_t count = result.cut_frames.size();
  PyObject* list = build_list(
      count, [&](std::size_t k) { return PyLong_FromUnsignedLongLong(result.cut_frames[k]); });
  if (list == nullptr) return raise_no_memory("the list of " + std::to_string(count) + " cut frames");
  return list;
}

PyObject* pass_text_to_str(const DetectionResult& result) {
  const std::size_t frames = result.keyframe_flags.size();
  std::string text;
  try {
    text = build_pass_text(result.keyframe_flags);
  } catch (const std::bad_alloc&) {
    return raise_no_memory("the pass text of " + std::to_string(frames) + " frames");
  }
  PyObject* str = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (str == nullptr) {
    return raise_no_memory("the pass text of " + std::to_string(frames) + " frames (" +
                           std::to_string(text.size()) + " bytes)");
  }
  return str;
}

// tarnvel_rs's calls: the shared call with none of the package's options, a failed run raised
// as RuntimeError.
template <class ToPython>
PyObject* detect(const char* function_name, PyObject* args, PyObject* kwargs, ToPython to_python) {
  return module_call(function_name, args, kwargs, RunOptions{},
                     [&](const DetectionResult& result) { return to_python(result); },
                     raise_detect_error);
}

PyObject* detect_frames(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return detect("detect_frames", args, kwargs, cut_frames_to_list);
}

PyObject* detect_pass(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return detect("detect_pass", args, kwargs, pass_text_to_str);
}

// The interpreter takes a function with keywords through the plain PyCFunction type.
template <PyObject* (*Function)(PyObject*, PyObject*, PyObject*)>
PyCFunction as_cfunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

PyMethodDef module_functions[] = {
    {"detect_frames", as_cfunction<detect_frames>(), METH_VARARGS | METH_KEYWORDS,
     "detect_frames(input, native_res=False, hwdec=None)\n--\n\n"},
    {"detect_pass", as_cfunction<detect_pass>(), METH_VARARGS | METH_KEYWORDS,
     "detect_pass(input, native_res=False, hwdec=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tarnvel_rs",  // m_name
    "",            // m_doc
    0,             // m_size: no per-module state
    nullptr,       // m_methods: create_module adds module_functions to the created module
    nullptr,       // m_slots
    nullptr,       // m_traverse
    nullptr,       // m_clear
    nullptr,       // m_free
};

// The once-only slot of module initialisation: it holds the process's own reference to the one
// module this process gets, for the life of the process, and is written once and never read.
// The module is never handed out again: initialisation_claimed makes a second initialisation (a
// sub-interpreter, or a re-import after removal from sys.modules) fail instead.
std::atomic<PyObject*> created_module{nullptr};
std::atomic<bool> initialisation_claimed{false};

bool append_to_all(PyObject* module, const char* name) {
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  if (dict == nullptr) return false;
  PyObject* all = PyDict_GetItemString(dict, "__all__");  // borrowed
  if (all == nullptr) {
    PyRef fresh(PyList_New(0));
    if (!fresh || PyDict_SetItemString(dict, "__all__", fresh.get()) < 0) return false;
    all = fresh.get();  // the dictionary holds it from here on
  }
  const PyRef entry(PyUnicode_FromString(name));
  return entry && PyList_Append(all, entry.get()) == 0;
}

PyObject* create_module() {
  PyRef module(PyModule_Create(&module_definition));
  if (!module) return nullptr;
  if (PyModule_AddFunctions(module.get(), module_functions) < 0) return nullptr;
  for (const PyMethodDef* function = module_functions; function->ml_name != nullptr; ++function) {
    if (!append_to_all(module.get(), function->ml_name)) return nullptr;
  }
  return module.release();
}

}  // namespace

}  // namespace tarnvel::python

extern "C" TARNVEL_MODULE_EXPORT PyObject* PyInit_tarnvel_rs() {
  using namespace tarnvel::python;
  if (initialisation_claimed.exchange(true)) {
    PyErr_SetString(PyExc_ImportError,
                    "tarnvel_rs can only be initialised once per interpreter process");
    return nullptr;
  }
  PyObject* module = restore_wakeup_in_fork_children() ? create_module() : nullptr;
  if (module == nullptr) {
    initialisation_claimed = false;  // nothing was created; a later attempt may succeed
    return nullptr;
  }
  Py_INCREF(module);  // the slot's own reference, kept for the life of the process
  created_module = module;
  return module;
}
