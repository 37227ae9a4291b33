#include "input_reads/url_sources.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace tarnvel {

namespace {

// An input nested deeper than this is no input anyone means; it only guards the recursion.
constexpr int kMaxNesting = 16;

// How a protocol reaches local data.
enum class Reach {
  File,      // the rest after "file:" (if present) is a path
  Pipe,      // a descriptor number
  Wrapping,  // the rest after "<name>:" (or "<name>+") is another URL
  Options,   // subfile: options between commas, then ":" and another URL
  Parts,     // concat: URLs separated by '|'
  Unseen,    // opens names of its own choosing
};

struct ProtocolReach {
  std::string_view name;
  Reach reach;
  bool plus_spelling;  // "<name>+<inner URL>" also names the protocol
};

constexpr std::array<ProtocolReach, 12> kLocalProtocols{{
    {"file", Reach::File, false},
    {"pipe", Reach::Pipe, false},
    {"async", Reach::Wrapping, false},
    {"cache", Reach::Wrapping, false},
    {"crypto", Reach::Wrapping, true},
    {"subfile", Reach::Options, false},
    {"concat", Reach::Parts, false},
    {"concatf", Reach::Unseen, false},
    {"hls", Reach::Unseen, true},
    {"bluray", Reach::Unseen, false},
    // Its descriptor comes from an option, never from the URL.
    {"fd", Reach::Unseen, false},
    // Linked into some builds: a content provider URI whose file the system chooses.
    {"android_content", Reach::Unseen, false},
}};

constexpr std::string_view kSchemeChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

// The protocol name as the library reads it off the URL: the leading scheme characters when a
// colon follows them (or, for subfile, a comma and a colon somewhere later), else "file".
std::string_view scheme_of(std::string_view url) {
  const std::size_t length = std::min(url.find_first_not_of(kSchemeChars), url.size());
#ifdef _WIN32
  // "C:\\clip.mkv" and "C:clip.mkv" name a drive, as the library reads them there.
  if (length == 1 && url.size() > 1 && url[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(url[0])) != 0) {
    return "file";
  }
#endif
  const bool colon_follows = length < url.size() && url[length] == ':';
  const bool subfile_options =
      url.starts_with("subfile,") && url.find(':', length + 1) != std::string_view::npos;
  if (!colon_follows && !subfile_options) return "file";
  return url.substr(0, length);
}

struct Protocol {
  const ProtocolReach* entry;
  std::string_view rest;  // the URL after "<scheme>:" or "<name>+"
};

std::optional<Protocol> find_protocol(std::string_view url) {
  const std::string_view scheme = scheme_of(url);
  const std::size_t plus = scheme.find('+');
  const std::string_view base = scheme.substr(0, plus);
  for (const ProtocolReach& entry : kLocalProtocols) {
    if (scheme == entry.name) {
      const bool prefixed = url.starts_with(entry.name) && url.size() > entry.name.size() &&
                            url[entry.name.size()] == ':';
      return Protocol{&entry, prefixed ? url.substr(entry.name.size() + 1) : url};
    }
    if (entry.plus_spelling && plus != std::string_view::npos && base == entry.name) {
      return Protocol{&entry, url.substr(entry.name.size() + 1)};
    }
  }
  return std::nullopt;
}

// subfile's "subfile<c><c>key<c>value<c>...<c><c>:URL" (any separator c): the URL after the
// options, or nothing when the options do not parse and the open fails.
std::optional<std::string_view> after_subfile_options(std::string_view url) {
  if (!url.starts_with("subfile")) return std::nullopt;
  std::string_view rest = url.substr(7);
  if (!rest.starts_with(',')) {
    if (!rest.starts_with(':')) return std::nullopt;
    return rest.substr(1);
  }
  if (rest.size() < 2) return std::nullopt;
  const char separator = rest[1];
  std::size_t p = 2;
  std::size_t key = rest.find(separator, p);
  while (key != std::string_view::npos && p < key) {
    const std::size_t value = rest.find(separator, key + 1);
    if (value == std::string_view::npos) break;
    p = value + 1;
    key = rest.find(separator, p);
  }
  if (key == std::string_view::npos || p != key) return std::nullopt;
  rest = rest.substr(key + 1);
  if (!rest.starts_with(':')) return std::nullopt;
  return rest.substr(1);
}

// pipe:N reads descriptor N; no number, or one followed by anything, is standard input.
int pipe_descriptor(std::string_view rest) {
  const std::string text(rest);
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return 0;
  return static_cast<int>(number);
}

void collect(std::string_view url, int depth, UrlSources& sources) {
  if (depth > kMaxNesting) {
    sources.unseen = true;
    return;
  }
  const std::optional<Protocol> protocol = find_protocol(url);
  if (!protocol) return;  // remote, or no protocol at all (then nothing opens)
  switch (protocol->entry->reach) {
    case Reach::File:
      // "file,..." is read as options for the file protocol, which takes none: the open fails.
      if (url.starts_with("file,")) return;
      sources.paths.emplace_back(protocol->rest);
      return;
    case Reach::Pipe:
      sources.descriptors.push_back(pipe_descriptor(protocol->rest));
      return;
    case Reach::Wrapping:
      collect(protocol->rest, depth + 1, sources);
      return;
    case Reach::Options:
      if (const auto inner = after_subfile_options(url)) collect(*inner, depth + 1, sources);
      return;
    case Reach::Parts:
      for (std::size_t start = 0; start < protocol->rest.size();) {
        const std::size_t bar = std::min(protocol->rest.find('|', start), protocol->rest.size());
        if (bar > start) collect(protocol->rest.substr(start, bar - start), depth + 1, sources);
        start = bar + 1;
      }
      return;
    case Reach::Unseen:
      sources.unseen = true;
      return;
  }
}

}  // namespace

std::string_view protocol_of(std::string_view url) { return scheme_of(url); }

UrlSources url_sources(std::string_view url) {
  UrlSources sources;
  collect(url, 0, sources);
  return sources;
}

}  // namespace tarnvel
