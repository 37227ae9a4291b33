/*
 * Implements the system functions for POSIX, leaving conversions between names and paths to the
 * helpers in utf8_path.h.
 */
#include <unistd.h>

#include "cli/system.h"
#include "tarnvel/utf8_path.h"

namespace tarnvel::cli {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  // Needs argc of at least 1, or the range would run backwards.
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::filesystem::path path_from_utf8(std::string_view name) { return path_of_utf8(name); }

std::string utf8_of(const std::filesystem::path& path) { return utf8_of_path(path); }

void end_process_now(int status) { ::_exit(status); }

}  // namespace tarnvel::cli
