#pragma once

#include <expected>
#include <filesystem>

namespace tarnvel::cli {

// The hidden files the tool is writing before they are renamed into place. A terminating
// signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) removes all of them and ends the process with
// 128 plus the signal number, so that no half-written file outlives the run.
//
// The signals are blocked in every thread and taken by one thread of their own with
// sigwait, so the clean-up is ordinary code under the registry's lock: while it runs no other
// thread can create, rename or remove a temporary file, and none is created after it.
//
// Must be called before any other thread starts, since threads inherit the blocked signals.
// Signals that were ignored when the tool started (nohup, background jobs) stay ignored.
void handle_terminating_signals();

// Creates `path` exclusively, mode 0666 less the umask, and registers it. The error is errno.
std::expected<int, int> create_temporary(const std::filesystem::path& path);

// Renames the registered `path` over `target` and forgets it. The error is errno; `path` is
// then still registered and still exists.
std::expected<void, int> commit_temporary(const std::filesystem::path& path,
                                          const std::filesystem::path& target);

// Removes the registered `path` and forgets it.
void discard_temporary(const std::filesystem::path& path);

}  // namespace tarnvel::cli
