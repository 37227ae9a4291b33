#pragma once

#include <Python.h>

#include <optional>

#include "tarnvel/detection.h"

namespace tarnvel::python {

// What a tarnvel.Detection shows of a result: (cut_frames, decisions, cut_times, frame_rate,
// skipped_packets, scenes, frame_times), tuples throughout. A scene is (first frame, last
// frame, start seconds, end seconds); a time is None where it is unknown.
PyObject* shown_values(const DetectionResult& result);

// Everything a rendering reads from a result, as plain values a pickle can carry:
// (cut_frames, decisions, frame_timestamps, frame_rate, time_base, start_time,
// file_start_microseconds, skipped_packets).
PyObject* result_state(const DetectionResult& result);

// The result `state` describes; nothing, with ValueError or TypeError set, for a value that is
// not one result_state made (a pickle from elsewhere), so that no rendering reads past a list.
std::optional<DetectionResult> result_from_state(PyObject* state);

}  // namespace tarnvel::python
