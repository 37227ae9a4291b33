#include "tarnvel/media_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tarnvel {

QuietMediaLog::QuietMediaLog() : previous_level_(av_log_get_level()) {
  av_log_set_level(AV_LOG_QUIET);
}

QuietMediaLog::~QuietMediaLog() {
  av_log_set_level(previous_level_);
}

}  // namespace tarnvel
