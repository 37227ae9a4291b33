#include "output_files/file_identities.h"

#include <cstdint>
#include <functional>

#include "platform/file_writes.h"
#include "tarnvel/utf8_path.h"

namespace tarnvel {

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  return identify_file(utf8_of_path(path));
}

std::size_t FileIdentityHash::operator()(const FileIdentity& file) const noexcept {
  // Inodes of one device differ in their low bits; the device moves the whole value.
  return std::hash<std::uint64_t>{}(file.inode ^ (file.device * 0x9E3779B97F4A7C15ULL) ^
                                    (file.inode_high * 0xC2B2AE3D27D4EB4FULL));
}

std::optional<ExistingTarget> existing_target(const std::filesystem::path& path) {
  const auto status = file_status(path);
  if (!status) return std::nullopt;
  return ExistingTarget{.identity = status->identity,
                        .replaced = status->kind == FileKind::Regular};
}

std::string both_input_and_output(const std::filesystem::path& target) {
  // Appended piecewise: g++ 12 gives a false -Wrestrict warning for "'" + string.
  std::string message = "'";
  message += utf8_of_path(target);
  message += "' is both an input and an output";
  return message;
}

}  // namespace tarnvel
