// The way back from result_state: a pickled Detection may come from another version or from
// anywhere at all, so every value is checked before a renderer indexes by it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "binding/package/result_values.h"

namespace tarnvel::python {

namespace {

constexpr Py_ssize_t kStateSize = 8;

bool refuse(const char* what) {
  if (PyErr_Occurred() != nullptr && !PyErr_ExceptionMatches(PyExc_OverflowError) &&
      !PyErr_ExceptionMatches(PyExc_TypeError)) {
    return false;  // a MemoryError, say: passed on as it is
  }
  PyErr_Clear();
  PyErr_Format(PyExc_ValueError, "not the state of a tarnvel.Detection: %s", what);
  return false;
}

// A tuple's items, each handed to `read(item)`, which returns false to refuse it.
template <class Read>
bool read_items(PyObject* value, const char* what, Read read) {
  if (!PyTuple_Check(value)) return refuse(what);
  const Py_ssize_t size = PyTuple_Size(value);
  for (Py_ssize_t k = 0; k < size; ++k) {
    if (!read(PyTuple_GetItem(value, k))) return refuse(what);
  }
  return true;
}

bool is_integer(PyObject* value) { return PyLong_Check(value) && !PyBool_Check(value); }

std::optional<std::int64_t> read_int64(PyObject* value) {
  if (!is_integer(value)) return std::nullopt;
  const long long number = PyLong_AsLongLong(value);
  if (number == -1 && PyErr_Occurred() != nullptr) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> read_uint64(PyObject* value) {
  if (!is_integer(value)) return std::nullopt;
  const unsigned long long number = PyLong_AsUnsignedLongLong(value);
  if (PyErr_Occurred() != nullptr) return std::nullopt;
  return number;
}

// An optional value: None, or what `read` makes of it; false when `read` refuses it.
template <class T, class Read>
bool read_optional(PyObject* value, std::optional<T>& out, Read read) {
  if (value == Py_None) return true;
  out = read(value);
  return out.has_value();
}

// (num, den) with both positive, or the (0, 1) of an unknown clock when `unknown_allowed`.
std::optional<Rational> read_rational(PyObject* value, bool unknown_allowed) {
  if (!PyTuple_Check(value) || PyTuple_Size(value) != 2) return std::nullopt;
  const std::optional<std::int64_t> num = read_int64(PyTuple_GetItem(value, 0));
  const std::optional<std::int64_t> den = read_int64(PyTuple_GetItem(value, 1));
  constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
  if (!num || !den || *num > kIntMax || *den > kIntMax) return std::nullopt;
  const Rational rational{static_cast<int>(*num), static_cast<int>(*den)};
  if (rational.num > 0 && rational.den > 0) return rational;
  if (unknown_allowed && rational == Rational{0, 1}) return rational;
  return std::nullopt;
}

bool read_frames(PyObject* const* items, DetectionResult& result) {
  return read_items(items[0], "cut_frames",
                    [&](PyObject* item) {
                      const auto frame = read_uint64(item);
                      if (frame) result.cut_frames.push_back(*frame);
                      return frame.has_value();
                    }) &&
         read_items(items[1], "decisions",
                    [&](PyObject* item) {
                      if (!PyBool_Check(item)) return false;
                      result.keyframe_flags.push_back(item == Py_True);
                      return true;
                    }) &&
         read_items(items[2], "frame_timestamps", [&](PyObject* item) {
           std::optional<std::int64_t> timestamp;
           if (!read_optional(item, timestamp, read_int64)) return false;
           result.frame_timestamps.push_back(timestamp.value_or(kNoTimestamp));
           return true;
         });
}

bool read_timing(PyObject* const* items, DetectionResult& result) {
  StreamTiming& timing = result.timing;
  const auto rate = [](PyObject* value) { return read_rational(value, false); };
  if (!read_optional(items[3], timing.frame_rate, rate)) return refuse("frame_rate");
  const std::optional<Rational> time_base = read_rational(items[4], true);
  if (!time_base) return refuse("time_base");
  timing.time_base = *time_base;
  if (!read_optional(items[5], timing.start_time, read_int64)) return refuse("start_time");
  if (!read_optional(items[6], timing.file_start_microseconds, read_int64)) {
    return refuse("file_start_microseconds");
  }
  const std::optional<std::uint64_t> skipped = read_uint64(items[7]);
  if (!skipped) return refuse("skipped_packets");
  result.skipped_packets = *skipped;
  return true;
}

// The shape every run gives: one timestamp per decision, cuts ascending from 0 and inside the
// frames (a run without frames has the cut 0 alone).
bool is_consistent(const DetectionResult& result) {
  const std::vector<std::uint64_t>& cuts = result.cut_frames;
  const std::size_t frames = result.keyframe_flags.size();
  if (result.frame_timestamps.size() != frames || cuts.empty() || cuts.front() != 0) return false;
  for (std::size_t k = 1; k < cuts.size(); ++k) {
    if (cuts[k] <= cuts[k - 1]) return false;
  }
  return cuts.back() < (frames == 0 ? 1 : frames);
}

}  // namespace

std::optional<DetectionResult> result_from_state(PyObject* state) {
  if (!PyTuple_Check(state) || PyTuple_Size(state) != kStateSize) {
    refuse("a tuple of 8 values");
    return std::nullopt;
  }
  PyObject* items[kStateSize];
  for (Py_ssize_t k = 0; k < kStateSize; ++k) items[k] = PyTuple_GetItem(state, k);
  DetectionResult result;
  if (!read_frames(items, result) || !read_timing(items, result)) return std::nullopt;
  if (!is_consistent(result)) {
    refuse("cut_frames, decisions and frame_timestamps do not fit together");
    return std::nullopt;
  }
  return result;
}

}  // namespace tarnvel::python
