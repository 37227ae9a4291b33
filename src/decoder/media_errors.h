#pragma once

// The decoder's side of FFmpeg's error codes: the one way a decoding step fails, and the codes
// that mean "not yet".

#include <cerrno>
#include <optional>
#include <string>

#include "common/errors.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tarnvel {

// A failed step: its message, and the FFmpeg code behind it when there is one.
inline std::unexpected<Error> failure(std::string message, std::optional<int> av_code = {}) {
  if (av_code) return std::unexpected(Error::with_code(std::move(message), *av_code));
  return std::unexpected(Error(std::move(message)));
}

// "No data yet, try again". Windows' errno.h gives EWOULDBLOCK a value of its own, and its
// sockets and the decoders built there may answer with either.
inline bool would_block(int rc) {
  return rc == AVERROR(EAGAIN) || rc == AVERROR(EWOULDBLOCK);
}

}  // namespace tarnvel
