#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnvel::cli {

// Why `input` cannot be trusted to give the same frames when it is opened a second time
// ("standard input", "a pipe", "a network or protocol URL (http:)", "a FIFO", ...), or nothing
// when it can: a local path or a file: URL naming anything but a FIFO, a character device or a
// socket. Every other URL is refused, since a protocol may give different data each time.
std::optional<std::string> why_not_rereadable(std::string_view input);

}  // namespace tarnvel::cli
