/*
 * Turns a finished detection into Python tuples of two kinds. `shown_values()` derives what a
 * reader wants, such as times in seconds and scenes, while `result_state()` keeps the raw
 * timestamps and clock from which those can be computed again by way of `result_from_state()`.
 * Both build their parts in a chain where each part is attempted only if the one before it
 * succeeded, so testing the last part covers them all and no further Python object is built while
 * an error is pending.
 */
#include "binding/package/result_values.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "binding/python/no_memory.h"
#include "binding/python/py_ref.h"
#include "binding/python/python_values.h"
#include "output_formats/frame_times.h"
#include "output_formats/scene_list.h"

namespace tarnvel::python {

namespace {

PyObject* optional_seconds(std::optional<double> seconds) {
  if (!seconds) return none_value();
  return PyFloat_FromDouble(*seconds);
}

PyObject* optional_microseconds_as_seconds(std::optional<std::int64_t> microseconds) {
  if (!microseconds) return none_value();
  // Dividing in long double means that, where that type is wider than double, a count above 2^53
  // is not rounded before the division as well as after it. 1500000 gives 1.5.
  return PyFloat_FromDouble(static_cast<double>(static_cast<long double>(*microseconds) / 1e6L));
}

PyObject* optional_integer(std::optional<std::int64_t> value) {
  if (!value) return none_value();
  return PyLong_FromLongLong(*value);
}

PyObject* rational_value(const Rational& rational) {
  return Py_BuildValue("(ii)", rational.num, rational.den);
}

PyObject* optional_rational(const std::optional<Rational>& rational) {
  if (!rational) return none_value();
  return rational_value(*rational);
}

PyObject* cut_frame_values(const DetectionResult& result) {
  return build_tuple(result.cut_frames.size(), [&](std::size_t k) {
    return PyLong_FromUnsignedLongLong(result.cut_frames[k]);
  });
}

PyObject* decision_values(const DetectionResult& result) {
  return build_tuple(result.keyframe_flags.size(), [&](std::size_t k) {
    // A real bool, not an integer: `read_frames()` refuses a decision of any other type when the
    // state is read back.
    return PyBool_FromLong(result.keyframe_flags[k] ? 1 : 0);
  });
}

PyObject* scene_values(const DetectionResult& result) {
  const std::vector<Scene> scenes = scene_list(result);
  return build_tuple(scenes.size(), [&](std::size_t k) -> PyObject* {
    const Scene& scene = scenes[k];
    const PyRef start(optional_microseconds_as_seconds(scene.start_microseconds));
    const PyRef end(optional_microseconds_as_seconds(scene.end_microseconds));
    // An unknown time is None, a valid object, so a null here means only that creating a value
    // failed.
    if (!start || !end) return nullptr;
    // "O" takes references of its own, so `start` and `end` can release theirs on return.
    return Py_BuildValue("(KKOO)", static_cast<unsigned long long>(scene.first_frame),
                         static_cast<unsigned long long>(scene.last_frame), start.get(), end.get());
  });
}

std::string frames_text(const DetectionResult& result) {
  return std::to_string(result.keyframe_flags.size()) + " frames";
}

}  // namespace

// Cut times run parallel to the cut frames, frame times to the decisions: with 3 frames and cuts
// at 0 and 2, the tuples hold 2 cut times and 3 frame times. The position of each value in the
// result is its only label, so a reordering must be matched by whoever unpacks it.
PyObject* shown_values(const DetectionResult& result) {
  const PyRef cut_frames(cut_frame_values(result));
  const PyRef decisions(cut_frames ? decision_values(result) : nullptr);
  const PyRef cut_times(decisions ? build_tuple(result.cut_frames.size(), [&](std::size_t k) {
    return optional_seconds(frame_seconds(result, result.cut_frames[k]));
  })
                                  : nullptr);
  const PyRef frame_rate(cut_times ? optional_rational(result.timing.frame_rate) : nullptr);
  const PyRef skipped(frame_rate ? PyLong_FromUnsignedLongLong(result.skipped_packets) : nullptr);
  const PyRef scenes(skipped ? scene_values(result) : nullptr);
  const PyRef frame_times(scenes ? build_tuple(result.keyframe_flags.size(), [&](std::size_t k) {
    return optional_seconds(frame_seconds(result, k));
  })
                                 : nullptr);
  if (!frame_times) return raise_no_memory("the values of a detection of " + frames_text(result));
  return PyTuple_Pack(7, cut_frames.get(), decisions.get(), cut_times.get(), frame_rate.get(),
                      skipped.get(), scenes.get(), frame_times.get());
}

// The order and the count of 8 are a contract with `result_from_state()`, which checks the size
// and reads by index: 0 to 2 the per-frame data, 3 to 6 the timing, 7 the skipped packets. A
// change here needs the same change there, and states pickled earlier still have the old shape.
PyObject* result_state(const DetectionResult& result) {
  const PyRef cut_frames(cut_frame_values(result));
  const PyRef decisions(cut_frames ? decision_values(result) : nullptr);
  const PyRef timestamps(decisions ? build_tuple(result.frame_timestamps.size(), [&](std::size_t k) {
    const std::int64_t timestamp = result.frame_timestamps[k];
    // The in-memory marker for a missing timestamp becomes None, which `read_frames()` turns back
    // into the marker, so its numeric value never enters a pickle.
    return timestamp == kNoTimestamp ? none_value() : PyLong_FromLongLong(timestamp);
  })
                                   : nullptr);
  const StreamTiming& timing = result.timing;
  const PyRef frame_rate(timestamps ? optional_rational(timing.frame_rate) : nullptr);
  // Unlike the frame rate, the time base is never None: an unknown clock is written as (0, 1),
  // which the reader accepts for this item alone.
  const PyRef time_base(frame_rate ? rational_value(timing.time_base) : nullptr);
  const PyRef start(time_base ? optional_integer(timing.start_time) : nullptr);
  const PyRef file_start(start ? optional_integer(timing.file_start_microseconds) : nullptr);
  const PyRef skipped(file_start ? PyLong_FromUnsignedLongLong(result.skipped_packets) : nullptr);
  if (!skipped) return raise_no_memory("the state of a detection of " + frames_text(result));
  return PyTuple_Pack(8, cut_frames.get(), decisions.get(), timestamps.get(), frame_rate.get(),
                      time_base.get(), start.get(), file_start.get(), skipped.get());
}

}  // namespace tarnvel::python
