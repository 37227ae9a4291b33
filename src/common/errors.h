#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tarnvel/detect_error.h"

namespace tarnvel {

// A pipeline error: a message plus, optionally, what caused it (another error or an FFmpeg
// error code). Context is added by wrapping, outermost first; only the outermost message is
// ever shown to a caller, so causes are kept for debugging and tests alone.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error caused by an FFmpeg (AVERROR) code.
  static Error with_code(std::string message, int av_code) {
    Error e(std::move(message));
    e.cause_ = av_code;
    return e;
  }

  // An error that adds context to `cause`.
  static Error wrapping(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_unique<Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }

  // The wrapped error, or null when the cause is a code or there is none.
  const Error* cause() const {
    const auto* inner = std::get_if<std::unique_ptr<Error>>(&cause_);
    return inner ? inner->get() : nullptr;
  }

  // The FFmpeg code this error directly wraps, if any.
  std::optional<int> cause_code() const {
    const auto* code = std::get_if<int>(&cause_);
    return code ? std::optional<int>(*code) : std::nullopt;
  }

 private:
  std::string message_;
  std::variant<std::monostate, std::unique_ptr<Error>, int> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Renders the outermost message, classifies it and drops the chain.
DetectError to_detect_error(Error error);

}  // namespace tarnvel
