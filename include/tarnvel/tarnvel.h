#pragma once

// The public interface of the detection core, for the Python module, the command-line tool
// and other programs: settings in, cut list and per-frame decisions (or an error) out.

#include "tarnvel/detect_error.h"
#include "tarnvel/detection.h"
#include "tarnvel/detection_settings.h"
#include "tarnvel/frame_thumbnails.h"
#include "tarnvel/media_log.h"
#include "tarnvel/pass_text.h"
#include "tarnvel/run_hooks.h"
