#include "decoder/media_error_text.h"

#include <cerrno>
#include <optional>

#include "tarnvel/error_number_text.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tarnvel {

std::string media_error_text(const Error& error) {
  const std::optional<int> code = error.cause_code();
  if (!code) return {};
#ifdef _WIN32
  // For system error numbers the library asks the C library's strerror_r, which Windows does
  // not have; it then fails, or gives texts of its own ("I/O error"). They are worded as the
  // GNU C library words them instead, as on Linux. The library's own codes are four-character
  // tags, far below these.
  if (*code < 0 && *code > -4096) return error_number_text(-*code);
#endif
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(*code, text, sizeof text) >= 0) return text;
  return {};
}

bool is_out_of_memory(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->cause_code() == AVERROR(ENOMEM)) return true;
  }
  return false;
}

}  // namespace tarnvel
