#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnvel {

// Which local files a run of `url` may read, answered before the run from the name alone, by
// the same rules the media library uses to open it. What the run then really opens is reported
// through RunHooks::opened; this is what can be known before.
struct InputReads {
  // The protocol the library opens `url` with, spelt as in the URL: "file" for a plain path.
  std::string protocol;
  // Local files, as UTF-8 paths: the path itself or inside file:, the targets of wrapping
  // protocols (async:, cache:, crypto:, subfile with its options, nested), each part of a
  // concat: list, and each existing file that an image-sequence pattern (%d, %03d, %%) in a
  // path's last component stands for.
  std::vector<std::string> paths;
  std::vector<int> descriptors;  // descriptors read (pipe:N)
  // Some protocol on the way opens further names by rules of its own (concatf:, hls:, fd:,
  // bluray:): what it reads cannot be told from the name.
  bool unseen = false;
};

InputReads input_reads(std::string_view url);

}  // namespace tarnvel
