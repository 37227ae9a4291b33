#pragma once

// What the tool needs of the operating system beyond the C++ library, for POSIX systems
// (system_posix.cpp) and Windows (system_windows.cpp): the command line and names. Files written
// and replaced are the output files' (platform/file_writes.h, shared with the Python package);
// the terminating signals have their own pair (terminating_signals.h).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::cli {

// The arguments after the program name, as UTF-8 (Windows passes main() the ANSI code page,
// which cannot spell every file name; the media library reads UTF-8 names).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The path a UTF-8 name spells, and the UTF-8 name of a path as the system spells it: a name
// the user gave reads as given, and on Windows the tool's own joins use '\'. On Windows a
// std::string is read in the ANSI code page, so every conversion between names and paths goes
// through these two.
std::filesystem::path path_from_utf8(std::string_view name);
std::string utf8_of(const std::filesystem::path& path);

// Ends the process with `status` at once: no stream is flushed, no destructor runs.
[[noreturn]] void end_process_now(int status);

}  // namespace tarnvel::cli
