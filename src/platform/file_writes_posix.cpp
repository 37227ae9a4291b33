// The output files' system calls on POSIX systems (file_writes.h).
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_writes.h"

namespace tarnvel {

std::expected<FileStatus, int> file_status(const std::filesystem::path& path) {
  struct stat found{};
  if (::stat(path.c_str(), &found) != 0) return std::unexpected(errno);
  FileStatus status;
  status.kind = S_ISREG(found.st_mode)   ? FileKind::Regular
                : S_ISDIR(found.st_mode) ? FileKind::Directory
                                         : FileKind::Other;
  // Filled as identify_file() fills it on POSIX, so that identities from either compare equal for
  // one file.
  status.identity = FileIdentity{static_cast<std::uint64_t>(found.st_dev),
                                 static_cast<std::uint64_t>(found.st_ino), 0};
  // Keeps only the read, write and execute bits: 04755 becomes 0755, and keep_permissions() has no
  // set-user-ID bit to pass on.
  status.mode = found.st_mode & 0777;
  status.owner = found.st_uid;
  status.group = found.st_gid;
  return status;
}


bool is_symbolic_link(const std::filesystem::path& path) {
  struct stat link{};
  return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
}

std::expected<int, int> create_exclusive_file(const std::filesystem::path& path) {
  // O_EXCL makes an existing name fail with EEXIST, even a dangling link, so nothing already there
  // is opened or truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

std::expected<int, int> open_existing_for_writing(const std::filesystem::path& path) {
  int fd = -1;
  // Opening a FIFO can block until a reader comes, and a signal handled meanwhile can end the call
  // with EINTR; the open is then tried again. Without O_CREAT a missing path stays an error.
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

std::expected<void, int> keep_permissions(int descriptor, const FileStatus& replaced) {
  // The replacement keeps the old file's owner and permissions (a cut list never inherits
  // set-user-ID); only root may give a file away.
  if (::fchown(descriptor, static_cast<uid_t>(replaced.owner),
               static_cast<gid_t>(replaced.group)) != 0) {
    // Not root: the file stays ours, as any other writer would have left it.
  }
  if (::fchmod(descriptor, replaced.mode) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> write_all(int descriptor, std::string_view content) {
  // write() may take less than it was given: of 10000 bytes with 4096 taken, the next round offers
  // the remaining 5904. Empty content succeeds without a call.
  while (!content.empty()) {
    const ssize_t written = ::write(descriptor, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, int> close_file(int descriptor) {
  // Some file systems report a failed write only at close, so the result counts.
  if (::close(descriptor) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> replace_file(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  // rename() fails with EXDEV across file systems, so `from` has to be on the same one as `to`.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

void remove_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }

std::expected<void, int> check_writable(const std::filesystem::path& path) {
  if (::access(path.c_str(), W_OK) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace tarnvel

#endif
