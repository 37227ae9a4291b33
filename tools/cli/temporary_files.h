#pragma once

#include <expected>
#include <filesystem>

namespace tarnvel::cli {

// The hidden files the tool is writing before they are renamed into place. They are
// registered, so that a terminating signal (terminating_signals.h) can remove them all.

// Creates `path` exclusively (create_exclusive_file in cli/system.h) and registers it. The error
// is errno (EINTR once temporary files are refused).
std::expected<int, int> create_temporary(const std::filesystem::path& path);

// Renames the registered `path` over `target` and forgets it. The error is errno (EINTR once
// temporary files are refused); `path` is then still registered and still exists.
std::expected<void, int> commit_temporary(const std::filesystem::path& path,
                                          const std::filesystem::path& target);

// Removes the registered `path` and forgets it.
void discard_temporary(const std::filesystem::path& path);

// From now on no temporary file is created or renamed into place: the output it would become
// belongs to a run the user stopped.
void refuse_temporaries();

// Removes every registered file and ends the process with `status`, keeping every other thread
// from creating or renaming one meanwhile.
[[noreturn]] void remove_temporaries_and_exit(int status);

}  // namespace tarnvel::cli
