#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include "tarnvel/file_identity.h"

namespace tarnvel {

// The identity of the file `path` names, symlinks followed; nothing when there is none.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& file) const noexcept;
};
using FileIdentitySet = std::unordered_set<FileIdentity, FileIdentityHash>;

// What an output's target is right now, symlinks followed: nothing when it does not exist.
struct ExistingTarget {
  std::optional<FileIdentity> identity;
  bool replaced = false;  // a regular file, which writing replaces by a new one
};
std::optional<ExistingTarget> existing_target(const std::filesystem::path& path);

// The message of an output that is also an input, as the tool and the package give it.
std::string both_input_and_output(const std::filesystem::path& target);

}  // namespace tarnvel
