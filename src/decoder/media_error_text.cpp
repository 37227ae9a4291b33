#include "decoder/media_error_text.h"

#include <cerrno>
#include <optional>

extern "C" {
#include <libavutil/error.h>
}

namespace tarnvel {

std::string media_error_text(const Error& error) {
  const std::optional<int> code = error.cause_code();
  if (!code) return {};
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(*code, text, sizeof text) < 0) return {};
  return text;
}

bool is_out_of_memory(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->cause_code() == AVERROR(ENOMEM)) return true;
  }
  return false;
}

}  // namespace tarnvel
