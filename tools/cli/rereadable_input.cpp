#include "cli/rereadable_input.h"

#include <filesystem>
#include <system_error>

#include "cli/system.h"

namespace tarnvel::cli {

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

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
  if (input == "-") return "standard input";
  // As the media library reads a name: a protocol name, then ':' (or ',' for options). One
  // letter before the ':' is a drive letter, so a path.
  std::size_t scheme_end = 0;
  while (scheme_end < input.size() && is_scheme_char(input[scheme_end])) ++scheme_end;
  const bool url = scheme_end >= 2 && scheme_end < input.size() &&
                   (input[scheme_end] == ':' || input[scheme_end] == ',');
  if (!url) return why_not_rereadable_path(std::string(input));
  const std::string scheme = lowered(input.substr(0, scheme_end));
  if (scheme == "file" && input[scheme_end] == ':') {
    return why_not_rereadable_path(std::string(input.substr(scheme_end + 1)));
  }
  if (scheme == "pipe") return "a pipe";
  if (scheme == "fd") return "a file descriptor";
  return "a network or protocol URL (" + scheme + ":)";
}

}  // namespace tarnvel::cli
