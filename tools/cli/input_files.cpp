#include "cli/input_files.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "cli/system.h"

namespace tarnvel::cli {

namespace {

// Deeper nesting than this is no input anyone means; it only guards the recursion.
constexpr int kMaxNesting = 16;

// Protocols whose URL is "<name>:<inner URL>" and read the inner URL's data.
constexpr std::array<std::string_view, 4> kWrappingProtocols{"async", "cache", "crypto", "subfile"};

// A concatf: list longer than this is not read; its own name is still guarded.
constexpr std::uintmax_t kMaxListBytes = 1 << 20;

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The length of the run of scheme characters that starts `input`.
std::size_t scheme_length(std::string_view input) {
  std::size_t length = 0;
  while (length < input.size() && is_scheme_char(input[length])) ++length;
  return length;
}

// One piece of an image-sequence file name: literal text, or the frame number with a width.
struct PatternParts {
  std::string prefix;
  std::optional<int> width;  // set when the name holds a %d conversion
  std::string suffix;
};

// Splits a file name written as a frame-number pattern; nothing when it is not a valid one
// (a second %d, or % followed by anything but digits and d or %).
std::optional<PatternParts> parse_pattern(std::string_view name) {
  PatternParts parts;
  std::string* text = &parts.prefix;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      *text += name[i];
      continue;
    }
    int width = 0;
    std::size_t j = i + 1;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9' && width < 1000) {
      width = width * 10 + (name[j] - '0');
      ++j;
    }
    if (j == name.size()) return std::nullopt;
    if (name[j] == '%') {
      *text += '%';
    } else if (name[j] == 'd' && !parts.width) {
      parts.width = width;
      text = &parts.suffix;
    } else {
      return std::nullopt;
    }
    i = j;
  }
  return parts;
}

// Whether `name` is exactly what the pattern gives for some frame number.
bool matches_pattern(std::string_view name, const PatternParts& parts) {
  if (name.size() <= parts.prefix.size() + parts.suffix.size() || !name.starts_with(parts.prefix) ||
      !name.ends_with(parts.suffix)) {
    return false;
  }
  const std::string_view digits =
      name.substr(parts.prefix.size(), name.size() - parts.prefix.size() - parts.suffix.size());
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || number < 0) return false;
  char formatted[1100];
  std::snprintf(formatted, sizeof formatted, "%0*d", *parts.width, number);
  return digits == formatted;
}

// The files an image-sequence pattern in the last path component stands for.
// `pattern` is a copy: it is often an element of `files`, which grows here.
void add_sequence_files(std::filesystem::path pattern, std::vector<std::filesystem::path>& files) {
  const std::string name = utf8_of(pattern.filename());
  if (name.find('%') == std::string::npos) return;
  const std::optional<PatternParts> parts = parse_pattern(name);
  if (!parts) return;
  const std::filesystem::path directory =
      pattern.has_parent_path() ? pattern.parent_path() : std::filesystem::path(".");
  if (!parts->width) {  // only %% escapes: one file
    files.push_back(directory / path_from_utf8(parts->prefix));
    return;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& entry = it->path();
    if (matches_pattern(utf8_of(entry.filename()), *parts)) files.push_back(entry);
  }
}

void add_path(std::string_view path, std::vector<std::filesystem::path>& files) {
  if (path.empty()) return;
  files.push_back(path_from_utf8(path));
  add_sequence_files(files.back(), files);
}

void collect(std::string_view input, int depth, std::vector<std::filesystem::path>& files) {
  if (depth > kMaxNesting) return;
  // The text as a plain path is always a candidate: a name such as "cache:x" may be a file.
  add_path(input, files);

  const std::size_t scheme_end = scheme_length(input);
  if (scheme_end == 0 || scheme_end == input.size()) return;
  const std::string_view scheme = input.substr(0, scheme_end);
  std::string_view rest = input.substr(scheme_end);
  // "crypto+inner" is the other spelling of "crypto:inner".
  if (scheme.starts_with("crypto+")) {
    collect(input.substr(7), depth + 1, files);
    return;
  }

  // "name,,key,value,,:inner" carries options for the protocol before the colon.
  if (rest.front() == ',') {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    rest = rest.substr(colon);
  }
  if (rest.front() != ':') return;
  const std::string_view inner = rest.substr(1);

  if (scheme == "file") {
    add_path(inner, files);
  } else if (scheme == "concat") {
    for (std::size_t start = 0; start <= inner.size();) {
      const std::size_t bar = std::min(inner.find('|', start), inner.size());
      collect(inner.substr(start, bar - start), depth + 1, files);
      start = bar + 1;
    }
  } else if (scheme == "concatf") {
    // The list names one URL per line; those are read as well as the list.
    collect(inner, depth + 1, files);
    std::error_code error;
    const std::filesystem::path list = path_from_utf8(inner);
    if (std::filesystem::is_regular_file(list, error) &&
        std::filesystem::file_size(list, error) <= kMaxListBytes && !error) {
      std::ifstream stream(list, std::ios::binary);
      for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) collect(line, depth + 1, files);
      }
    }
  } else {
    for (std::string_view wrapping : kWrappingProtocols) {
      if (scheme == wrapping) collect(inner, depth + 1, files);
    }
  }
}

}  // namespace

bool is_standard_input(std::string_view input) { return input == "-"; }

std::string media_url_of(std::string_view input) {
  return is_standard_input(input) ? std::string("pipe:0") : std::string(input);
}

bool is_url(std::string_view input) {
  const std::size_t length = scheme_length(input);
  const bool letter_first = !input.empty() && ((input[0] >= 'a' && input[0] <= 'z') ||
                                               (input[0] >= 'A' && input[0] <= 'Z'));
  return letter_first && length >= 2 && length < input.size() && input[length] == ':';
}

std::vector<std::filesystem::path> files_named_by(std::string_view input) {
  std::vector<std::filesystem::path> files;
  collect(input, 0, files);
  return files;
}

}  // namespace tarnvel::cli
