#include <windows.h>

#include <cstdlib>

#include "cli/system.h"

// The C runtime's split of the command line, in UTF-16: the arguments main() gets, before the
// ANSI code page loses what it cannot spell. Not shell32's CommandLineToArgvW, which splits
// by the same rules but whose DLL brings the window system (user32, gdi32, imm32) into the
// process: under Wine, loading those is most of the start, and a Ctrl+C that comes before the
// console handler is in ends the tool with status 0.
extern "C" int __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment,
                              int expand_wildcards, int* startup_info);

namespace tarnvel::cli {

namespace {

std::string utf8_from_wide(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
  utf8.pop_back();  // the terminating NUL
  return utf8;
}

}  // namespace

std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int startup_info = 0;  // the runtime's _startupinfo: one int, the new-handler mode
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup_info) != 0 || wide == nullptr) {
    return arguments;
  }
  for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
  return arguments;
}

std::filesystem::path path_from_utf8(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The native spelling, not the generic one: "\\?\Z:\a" is no name at all as "//?/Z:/a", and a
// name the user wrote with backslashes is shown with them.
std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}


void end_process_now(int status) { ::_exit(status); }

}  // namespace tarnvel::cli
