#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnvel {

// UTF-8 names as paths and back: the bytes as they are on POSIX systems (a name need not be
// valid UTF-8 there), UTF-16 on Windows.
inline std::filesystem::path path_of_utf8(std::string_view utf8) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return std::filesystem::path(utf8);
#endif
}

inline std::string utf8_of_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

}  // namespace tarnvel
