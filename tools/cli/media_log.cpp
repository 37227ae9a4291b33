/*
 * Turns off FFmpeg's logging through its level, which is process-wide.
 */
#include "cli/media_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tarnvel::cli {

void silence_media_library_log() {
  av_log_set_level(AV_LOG_QUIET);
}

}  // namespace tarnvel::cli
