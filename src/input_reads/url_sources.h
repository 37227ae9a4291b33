#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnvel {

// The local ends of a URL, named as the media library's protocols name them when they open it.
struct UrlSources {
  std::vector<std::string> paths;  // files opened by name
  std::vector<int> descriptors;    // descriptors read (pipe:N)
  // A protocol on the way opens further names by rules of its own (concatf:, hls:, bluray:,
  // fd:), or the nesting is deeper than any real input: what it reads is not known.
  bool unseen = false;
};

// What opening `url` reads locally: the protocol is chosen by the URL's scheme exactly as the
// library chooses it (no scheme, or an unknown one followed by no colon, is a path), and the
// wrapping protocols (async:, cache:, crypto: and crypto+, subfile: with its options, concat:)
// are followed to the URLs they open. Remote protocols read nothing local.
UrlSources url_sources(std::string_view url);

// The name of the protocol the library opens `url` with, as `url` spells it: "file" for a path
// (also, on Windows, one that starts with a drive letter).
std::string_view protocol_of(std::string_view url);

}  // namespace tarnvel
