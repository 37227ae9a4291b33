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
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(*code, text, sizeof text) >= 0) return text;
#ifdef _WIN32
  // The library's own texts cover its own codes; for system error numbers it asks the C
  // library's strerror_r, which Windows does not have, and fails.
  if (*code < 0 && *code > -4096) return error_number_text(-*code);
#endif
  return {};
}

bool is_out_of_memory(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->cause_code() == AVERROR(ENOMEM)) return true;
  }
  return false;
}

}  // namespace tarnvel
