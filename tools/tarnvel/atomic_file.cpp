/*
 * Puts content on disk by filling a randomly named sibling and renaming it over the target only
 * after write, flush and close have succeeded. Errors name the target rather than the temporary,
 * followed by a system reason. The writer creates no directories, so a missing parent has to be
 * made first with the directory helper.
 */
#include "tarnvel/atomic_file.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace tarnvel::cli {

namespace {

std::string reason_from_errno(int saved_errno) {
  if (saved_errno == 0) return "unknown reason";
  return std::generic_category().message(saved_errno);
}

Error output_error(std::string_view what, const std::filesystem::path& target,
                   const std::string& reason) {
  return Error(std::string(what) + ": " + target.string() + " (" + reason + ")");
}

// A name that no other writer picks: the target's name, hidden, with a random tail. The file
// is opened with noreplace, so a clash fails instead of sharing a file.
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  // One engine per thread, seeded separately, so concurrent writers need no lock.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string name(1, '.');
  name += target.filename().string();
  name += ".tmp-";
  name += std::to_string(generator());
  return target.parent_path() / name;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path temporary = temporary_sibling(target);
  std::error_code ignored;

  // Cleared so a stale value is not reported; if it stays 0, the reason reads "unknown reason".
  errno = 0;
  std::ofstream file(temporary, std::ios::out | std::ios::binary | std::ios::noreplace);
  // Nothing is removed here, because after a name clash the existing file belongs to someone else.
  if (!file) {
    return std::unexpected(
        output_error("failed to create output file", target, reason_from_errno(errno)));
  }
  errno = 0;
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  file.flush();
  // Kept before close() and remove() can overwrite errno.
  const int write_errno = errno;
  file.close();
  if (file.fail()) {
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(
        output_error("failed to flush output", target, reason_from_errno(write_errno)));
  }

  std::error_code renamed;
  std::filesystem::rename(temporary, target, renamed);
  if (renamed) {
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(output_error("failed to create output file", target, renamed.message()));
  }
  return {};
}

Status ensure_output_directory(const std::filesystem::path& directory) {
  std::error_code created;
  // An existing directory gives false without an error, so the error code decides, not the return
  // value.
  std::filesystem::create_directories(directory, created);
  if (created) {
    return std::unexpected(
        output_error("failed to create output file", directory, created.message()));
  }
  return {};
}

}  // namespace tarnvel::cli
