#pragma once

#include "common/errors.h"
#include "tarnvel/detect_error.h"

namespace tarnvel {

// What a run (or any pass over an input) that its interrupt stopped reports.
DetectError interrupted_error();

// What a failed pass reports: the outermost message, its category and the media library's
// reason for the code behind it.
DetectError failed_run_error(Error error);

}  // namespace tarnvel
