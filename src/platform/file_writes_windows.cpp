// The output files' system calls on Windows (file_writes.h).
#ifdef _WIN32

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/file_writes.h"
#include "tarnvel/utf8_path.h"

namespace tarnvel {

namespace {

// The errno value of a Windows error, for the few kinds the tool's messages tell apart.
int errno_of(DWORD error) {
  // Several Windows codes fold into one errno value: a file another program holds open
  // (ERROR_SHARING_VIOLATION) reads as EACCES, like a denied one. Whatever is not listed becomes
  // EIO, so a failure never turns into 0.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

}  // namespace

// Takes the kind from a handle opened here and the identity from identify_file(), which opens the
// path again. Mode, owner and group keep their defaults, as keep_permissions() does not use them
// here.
std::expected<FileStatus, int> file_status(const std::filesystem::path& path) {
  // Backup semantics open folders too; without FILE_FLAG_OPEN_REPARSE_POINT links are followed.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(errno_of(::GetLastError()));
  FileStatus status;
  // A device or pipe keeps the default kind, Other, and so does a disk file whose information
  // cannot be read.
  if (::GetFileType(handle) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info)) {
      status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                            : FileKind::Regular;
    }
  }
  ::CloseHandle(handle);
  status.identity = identify_file(utf8_of_path(path));
  return status;
}

bool is_symbolic_link(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status() looks at the link and not its target. With an error code passed it does not
  // throw for a path it cannot read, and the answer is then false.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

std::expected<int, int> create_exclusive_file(const std::filesystem::path& path) {
  const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

std::expected<int, int> open_existing_for_writing(const std::filesystem::path& path) {
  const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

std::expected<void, int> keep_permissions(int, const FileStatus&) { return {}; }

std::expected<void, int> write_all(int descriptor, std::string_view content) {
  while (!content.empty()) {
    // _write() returns an int, so one call is given at most INT_MAX bytes: 3221225472 bytes go as
    // 2147483647 and then 1073741825, if each call takes its whole chunk.
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(content.size(), INT_MAX));
    const int written = ::_write(descriptor, content.data(), chunk);
    if (written < 0) return std::unexpected(errno);
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, int> close_file(int descriptor) {
  if (::_close(descriptor) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> replace_file(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, here as EXDEV, instead of
  // becoming a copy that could be seen half done. Win32 calls report through GetLastError() and
  // not errno, hence the translation.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(errno_of(::GetLastError()));
  }
  return {};
}

// The result is dropped: a file that is already gone or cannot be removed goes unreported.
void remove_file(const std::filesystem::path& path) { ::_wunlink(path.c_str()); }

std::expected<void, int> check_writable(const std::filesystem::path& path) {
  if (::_waccess(path.c_str(), 2) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace tarnvel

#endif
