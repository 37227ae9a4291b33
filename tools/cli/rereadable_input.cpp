#include "cli/rereadable_input.h"

#include <filesystem>
#include <system_error>

#include "cli/input_files.h"
#include "cli/system.h"
#include "tarnvel/input_reads.h"

namespace tarnvel::cli {

namespace {

std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// What a local path that exists is, when it is no file to read twice.
std::optional<std::string> why_not_rereadable_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path_from_utf8(path), error);
  if (error) return std::nullopt;  // the open reports it
  switch (status.type()) {
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::character:
      return "a character device";
    case std::filesystem::file_type::socket:
      return "a socket";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> why_not_rereadable(std::string_view input) {
  if (is_standard_input(input)) return "standard input";
  const InputReads reads = input_reads(input);
  // Named in any case, and one letter before the ':' (a drive letter to the user), these are
  // left to the open, which says what is wrong with them.
  const std::string protocol = lowered(reads.protocol);
  if (protocol == "file" || protocol.size() == 1) {
    if (reads.paths.empty()) return std::nullopt;
    return why_not_rereadable_path(reads.paths.front());
  }
  if (protocol == "pipe") return "a pipe";
  if (protocol == "fd") return "a file descriptor";
  return "a network or protocol URL (" + protocol + ":)";
}

}  // namespace tarnvel::cli
