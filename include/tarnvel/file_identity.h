#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnvel {

// A local file as the file system knows it: every name of one file (symlinks, hard links,
// /dev/stdin, a redirected standard input) gives the same value. On POSIX systems it is the
// device and inode; on Windows the 128-bit file ID, whose upper half is `inode_high` (0 on
// POSIX), and `device` is 0 (file_identity.cpp says why).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t inode_high = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file the UTF-8 path names, symlinks followed; nothing when there is none
// (or the system cannot tell, as for a Windows pipe).
std::optional<FileIdentity> identify_file(const std::string& utf8_path);

// The identity of the file open as C runtime descriptor `descriptor`.
std::optional<FileIdentity> identify_descriptor(int descriptor);

// Whether the UTF-8 path names a folder, symlinks followed.
bool names_directory(const std::string& utf8_path);

// `path` as the file system compares names, for telling apart files that do not exist yet: as
// it is on POSIX systems, folded to the invariant upper case on Windows, whose file systems
// ignore case.
std::filesystem::path name_for_comparison(const std::filesystem::path& path);

}  // namespace tarnvel
