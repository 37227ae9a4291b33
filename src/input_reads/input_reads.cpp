#include "tarnvel/input_reads.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "input_reads/url_sources.h"
#include "tarnvel/utf8_path.h"

namespace tarnvel {

namespace {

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

// The existing files an image-sequence pattern in the last component of `path` stands for.
void add_sequence_files(std::string path, std::vector<std::string>& files) {
  const std::filesystem::path pattern = path_of_utf8(path);
  const std::string name = utf8_of_path(pattern.filename());
  if (name.find('%') == std::string::npos) return;
  const std::optional<PatternParts> parts = parse_pattern(name);
  if (!parts) return;
  const std::filesystem::path directory =
      pattern.has_parent_path() ? pattern.parent_path() : std::filesystem::path(".");
  if (!parts->width) {  // only %% escapes: one file
    files.push_back(utf8_of_path(directory / path_of_utf8(parts->prefix)));
    return;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& entry = it->path();
    if (matches_pattern(utf8_of_path(entry.filename()), *parts)) {
      files.push_back(utf8_of_path(entry));
    }
  }
}

}  // namespace

InputReads input_reads(std::string_view url) {
  UrlSources sources = url_sources(url);
  InputReads reads{.protocol = std::string(protocol_of(url)),
                   .paths = {},
                   .descriptors = std::move(sources.descriptors),
                   .unseen = sources.unseen};
  for (std::string& path : sources.paths) {
    if (path.empty()) continue;
    reads.paths.push_back(std::move(path));
    add_sequence_files(reads.paths.back(), reads.paths);
  }
  return reads;
}

}  // namespace tarnvel
