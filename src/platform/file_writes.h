#pragma once

// What writing output files needs of the operating system beyond the C++ library, for POSIX
// systems (file_writes_posix.cpp) and Windows (file_writes_windows.cpp): files written and
// replaced, file kinds and identities. Errors are errno values, so that messages read the same
// everywhere.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tarnvel/file_identity.h"

namespace tarnvel {

enum class FileKind { Regular, Directory, Other };  // Other: a device, FIFO, socket or pipe

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::optional<FileIdentity> identity;
  // POSIX only: the permission bits and owner a replacement keeps.
  unsigned mode = 0;
  long long owner = -1;
  long long group = -1;
};

// What `path` names, symlinks followed. The error is ENOENT when nothing is there.
std::expected<FileStatus, int> file_status(const std::filesystem::path& path);

// Whether `path` is a symbolic link itself (a dangling one included).
bool is_symbolic_link(const std::filesystem::path& path);

// Creates `path` exclusively for writing, for this process alone (not inherited by children):
// on POSIX with mode 0666 less the umask, on Windows in binary mode, so that text is written
// byte for byte.
std::expected<int, int> create_exclusive_file(const std::filesystem::path& path);

// Opens an existing device or FIFO for writing (waiting for a FIFO's reader).
std::expected<int, int> open_existing_for_writing(const std::filesystem::path& path);

// Gives the new file `descriptor` the permissions (and, for root, the owner) of `replaced`.
// Windows files take their permissions from their folder, as a new file there would.
std::expected<void, int> keep_permissions(int descriptor, const FileStatus& replaced);

std::expected<void, int> write_all(int descriptor, std::string_view content);
std::expected<void, int> close_file(int descriptor);

// Renames `from` over `to`, replacing an existing file atomically.
std::expected<void, int> replace_file(const std::filesystem::path& from,
                                      const std::filesystem::path& to);
void remove_file(const std::filesystem::path& path);

// Whether this process may write to the existing `path`.
std::expected<void, int> check_writable(const std::filesystem::path& path);

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

}  // namespace tarnvel
