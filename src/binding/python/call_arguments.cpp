/*
 * Turns the positional and keyword arguments of a Python call into a CallArguments.
 * parse_call_arguments first has bind_arguments place each object in the slot of its parameter,
 * then converts the filled slots one by one in parameter order. The first failure ends the call
 * with a Python exception set and an empty optional returned, so a bad input is reported before a
 * bad native_res or hwdec.
 */
#include "binding/python/call_arguments.h"

#include <array>
#include <cstddef>
#include <utility>

#include "binding/python/py_ref.h"

namespace tarnvel::python {

namespace {

// These values index both kParameterNames and BoundValues, so their order is also the positional
// order. kParameterCount has to stay last: it sizes both arrays and is the limit for positional
// arguments.
enum Parameter : std::size_t { kInput = 0, kNativeRes = 1, kHwdec = 2, kParameterCount = 3 };

constexpr std::array<const char*, kParameterCount> kParameterNames{"input", "native_res", "hwdec"};

// The names the conversion messages give for what was expected. They are the Python names of
// the accepted types, which is what a caller reading the message knows them by.
constexpr const char* kStringTypeName = "str";
constexpr const char* kBooleanTypeName = "bool";

// Strong references: converting native_res may run Python code (a __bool__), which could drop
// the last reference a caller-owned keyword dictionary held to one of the other values.
using BoundValues = std::array<PyRef, kParameterCount>;

// Reads from the type and not from the object, so an attribute set on the instance cannot shadow
// it. An empty result leaves the lookup's exception pending, for the caller to pass on or clear.
PyRef type_attribute(PyObject* object, const char* attribute) {
  return PyRef(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), attribute));
}

// Null and objects that are not str simply compare as different, with no exception set; a type's
// __module__ need not be a str.
bool has_ascii_text(PyObject* text, const char* expected) {
  return text != nullptr && PyUnicode_Check(text) &&
         PyUnicode_CompareWithASCIIString(text, expected) == 0;
}

// "argument 'x': '<qualified type name>' object cannot be converted to '<expected>'"
void raise_conversion_error(const char* parameter, PyObject* value, const char* expected) {
  const PyRef type_name = type_attribute(value, "__qualname__");
  if (!type_name) return;
  PyErr_Format(PyExc_TypeError, "argument '%s': '%S' object cannot be converted to '%s'", parameter,
               type_name.get(), expected);
}

// Positional values fill the slots from the left, then keywords go in by name. Nothing is
// converted yet, and only input is required; other slots may stay empty.
bool bind_arguments(const char* function_name, PyObject* args, PyObject* kwargs,
                    BoundValues& values) {
  const Py_ssize_t positional_count = PyTuple_Size(args);
  if (positional_count < 0) return false;
  if (positional_count > static_cast<Py_ssize_t>(kParameterCount)) {
    PyErr_Format(PyExc_TypeError, "%s() takes from %d to %d positional arguments but %zd %s given",
                 function_name, 1, static_cast<int>(kParameterCount), positional_count,
                 positional_count == 1 ? "was" : "were");
    return false;
  }
  for (Py_ssize_t k = 0; k < positional_count; ++k) {
    values[static_cast<std::size_t>(k)] = PyRef::borrowed(PyTuple_GetItem(args, k));
  }

  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next lends its references, so each value stored in a slot takes one of its own.
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        return false;
      }
      // The search ends at kParameterCount when no parameter has this name.
      std::size_t index = 0;
      while (index < kParameterCount && !has_ascii_text(key, kParameterNames[index])) ++index;
      if (index == kParameterCount) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function_name,
                     key);
        return false;
      }
      // Slots below positional_count are already filled: with one positional value, the keyword
      // input (index 0) is a duplicate, while native_res (index 1) is not.
      if (static_cast<Py_ssize_t>(index) < positional_count) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function_name,
                     kParameterNames[index]);
        return false;
      }
      values[index] = PyRef::borrowed(value);
    }
  }

  if (!values[kInput]) {
    PyErr_Format(PyExc_TypeError, "%s() missing %d required %s %s: '%s'", function_name, 1,
                 "positional", "argument", kParameterNames[kInput]);
    return false;
  }
  return true;
}

// str (or a subclass) to UTF-8. A string the codec refuses (lone surrogates) keeps the
// interpreter's own UnicodeEncodeError.
std::optional<std::string> convert_text(const char* parameter, PyObject* value) {
  if (!PyUnicode_Check(value)) {
    raise_conversion_error(parameter, value, kStringTypeName);
    return std::nullopt;
  }
  // The bytes object owns the buffer `data` points into, so it has to live until the copy is made.
  // The copy uses the explicit size, which keeps a NUL inside the text.
  const PyRef encoded(PyUnicode_AsUTF8String(value));
  if (!encoded) return std::nullopt;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

// Recognises the scalar by its type's module and name, so numpy need not be imported. A failed
// lookup counts as a no and is cleared, because convert_boolean then raises its own error.
bool is_numpy_boolean(PyObject* value) {
  const PyRef module_name = type_attribute(value, "__module__");
  if (!module_name) {
    PyErr_Clear();
    return false;
  }
  if (!has_ascii_text(module_name.get(), "numpy")) return false;
  const PyRef type_name = type_attribute(value, "__name__");
  if (!type_name) {
    PyErr_Clear();
    return false;
  }
  return has_ascii_text(type_name.get(), "bool_") || has_ascii_text(type_name.get(), "bool");
}

// numpy's boolean scalar is read through its type's __bool__, looked up on the type as the
// interpreter does for special methods; an exception raised by it is passed on unchanged.
std::optional<bool> convert_numpy_boolean(const char* parameter, PyObject* value) {
  const PyRef method = type_attribute(value, "__bool__");
  if (!method) {
    // Only a missing __bool__ is reworded as a TypeError; another exception from the lookup stays
    // as it is.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::nullopt;
    PyErr_Clear();
    const PyRef type_name = type_attribute(value, "__qualname__");
    if (!type_name) return std::nullopt;
    PyErr_Format(PyExc_TypeError,
                 "argument '%s': object of type '%S' does not define a '__bool__' conversion",
                 parameter, type_name.get());
    return std::nullopt;
  }
  // The method came from the type and is not bound, so the value is passed as its self.
  const PyRef truth(PyObject_CallFunctionObjArgs(method.get(), value, nullptr));
  if (!truth) return std::nullopt;
  if (!PyBool_Check(truth.get())) {
    const PyRef type_name = type_attribute(truth.get(), "__qualname__");
    if (!type_name) return std::nullopt;
    PyErr_Format(PyExc_TypeError, "argument '%s': __bool__ should return bool, returned '%S'",
                 parameter, type_name.get());
    return std::nullopt;
  }
  return truth.get() == Py_True;
}

// Truthiness is not enough: 1, a str or None raises TypeError.
std::optional<bool> convert_boolean(const char* parameter, PyObject* value) {
  if (PyBool_Check(value)) return value == Py_True;
  if (is_numpy_boolean(value)) return convert_numpy_boolean(parameter, value);
  raise_conversion_error(parameter, value, kBooleanTypeName);
  return std::nullopt;
}

}  // namespace

std::optional<CallArguments> parse_call_arguments(const char* function_name, PyObject* args,
                                                  PyObject* kwargs) {
  BoundValues values;
  if (!bind_arguments(function_name, args, kwargs, values)) return std::nullopt;

  CallArguments arguments;
  std::optional<std::string> input = convert_text(kParameterNames[kInput], values[kInput].get());
  if (!input) return std::nullopt;
  arguments.input = std::move(*input);

  // An empty slot keeps the default of false, but an explicit None is refused by convert_boolean.
  if (values[kNativeRes]) {
    const std::optional<bool> native_res =
        convert_boolean(kParameterNames[kNativeRes], values[kNativeRes].get());
    if (!native_res) return std::nullopt;
    arguments.native_res = *native_res;
  }

  // None means the same as leaving hwdec out. Since convert_text runs only for other values, an
  // empty optional after it can only mean a failure.
  if (values[kHwdec] && values[kHwdec].get() != Py_None) {
    arguments.hwdec = convert_text(kParameterNames[kHwdec], values[kHwdec].get());
    if (!arguments.hwdec) return std::nullopt;
  }
  return arguments;
}

}  // namespace tarnvel::python
