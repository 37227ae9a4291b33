#pragma once

#include <expected>
#include <filesystem>

namespace tarnvel {

// The hidden files being written before they are renamed into place. They are registered, so
// that the tool's terminating signals can remove them all.

// Creates `path` exclusively (create_exclusive_file in platform/file_writes.h) and registers it. The error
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

// Whether refuse_temporaries was called.
bool temporaries_refused();

// Removes every registered file, for a process about to end: every other thread is kept from
// creating or renaming one from now on, for good.
void remove_temporaries_for_exit();

}  // namespace tarnvel
