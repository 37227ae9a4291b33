#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cli/system.h"

// The C runtime's split of the command line, in UTF-16: the arguments main() gets, before the
// ANSI code page loses what it cannot spell. Not shell32's CommandLineToArgvW, which splits
// by the same rules but whose DLL brings the window system (user32, gdi32, imm32) into the
// process: under Wine, loading those is most of the start, and a Ctrl+C that comes before the
// console handler is in ends the tool with status 0.
extern "C" int __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment,
                              int expand_wildcards, int* startup_info);

namespace tarnvel::cli {

namespace {

std::string utf8_from_wide(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
  utf8.pop_back();  // the terminating NUL
  return utf8;
}

// The errno value of a Windows error, for the few kinds the tool's messages tell apart.
int errno_of(DWORD error) {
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

std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int startup_info = 0;  // the runtime's _startupinfo: one int, the new-handler mode
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup_info) != 0 || wide == nullptr) {
    return arguments;
  }
  for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
  return arguments;
}

std::filesystem::path path_from_utf8(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The native spelling, not the generic one: "\\?\Z:\a" is no name at all as "//?/Z:/a", and a
// name the user wrote with backslashes is shown with them.
std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}


std::expected<FileStatus, int> file_status(const std::filesystem::path& path) {
  // Backup semantics open folders too; without FILE_FLAG_OPEN_REPARSE_POINT links are followed.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(errno_of(::GetLastError()));
  FileStatus status;
  if (::GetFileType(handle) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info)) {
      status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                            : FileKind::Regular;
    }
  }
  ::CloseHandle(handle);
  status.identity = identify_file(utf8_of(path));
  return status;
}

bool is_symbolic_link(const std::filesystem::path& path) {
  std::error_code error;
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
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(errno_of(::GetLastError()));
  }
  return {};
}

void remove_file(const std::filesystem::path& path) { ::_wunlink(path.c_str()); }

std::expected<void, int> check_writable(const std::filesystem::path& path) {
  if (::_waccess(path.c_str(), 2) != 0) return std::unexpected(errno);
  return {};
}

void end_process_now(int status) { ::_exit(status); }

}  // namespace tarnvel::cli
