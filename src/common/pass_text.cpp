#include "tarnvel/pass_text.h"

#include <string_view>

namespace tarnvel {

namespace {
// Fixed text of the file format that readers of these files expect: the version in the first
// line is part of that text and stays as it is when the package version changes.
constexpr std::string_view kHeader =
    "# XviD 2pass stat file (core version tarnvel-rs 0.1.2)\n"
    "# Please do not modify this file\n\n";
}  // namespace

std::string build_pass_text(const std::vector<bool>& keyframe_flags) {
  std::string text;
  text.reserve(kHeader.size() + 2 * keyframe_flags.size());
  text += kHeader;
  for (std::size_t k = 0; k < keyframe_flags.size(); ++k) {
    text += (k == 0 || keyframe_flags[k]) ? "i\n" : "p\n";
  }
  return text;
}

}  // namespace tarnvel
