// File identities: device and inode on POSIX systems. Windows' stat() gives every file the inode
// 0, so there the file is opened (for no access at all: any file can be, even one open for
// writing elsewhere) and asked for its 128-bit file ID. The volume serial number is left out:
// a handle the process was given rather than opened by name (standard input redirected from a
// file) may not know its volume (Wine reports serial 0 there, and the same file opened by name
// reports its drive's), and one file must have one identity however it was reached. Two
// volumes can hold the same file ID, which costs at worst an output refused as an input.

#include "tarnvel/file_identity.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>

#include <cstring>
#else
#include <sys/stat.h>
#endif

namespace tarnvel {

namespace {

#ifdef _WIN32

std::optional<std::wstring> wide_from_utf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
  return wide;
}

std::optional<FileIdentity> identity_of_handle(HANDLE handle) {
  FILE_ID_INFO info{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    std::uint64_t halves[2];
    static_assert(sizeof halves == sizeof info.FileId.Identifier);
    std::memcpy(halves, info.FileId.Identifier, sizeof halves);
    return FileIdentity{0, halves[0], halves[1]};
  }
  // File systems without 128-bit IDs (FAT, older systems) still have the 64-bit index.
  BY_HANDLE_FILE_INFORMATION fallback{};
  if (!::GetFileInformationByHandle(handle, &fallback)) return std::nullopt;
  return FileIdentity{0, (std::uint64_t{fallback.nFileIndexHigh} << 32) | fallback.nFileIndexLow,
                      0};
}

#else

FileIdentity identity_of_status(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino), 0};
}

#endif

}  // namespace

#ifdef _WIN32

std::optional<FileIdentity> identify_file(const std::string& utf8_path) {
  const std::optional<std::wstring> wide = wide_from_utf8(utf8_path);
  if (!wide) return std::nullopt;
  // Backup semantics open folders too; without FILE_FLAG_OPEN_REPARSE_POINT links are followed.
  HANDLE handle = ::CreateFileW(wide->c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileIdentity> identity;
  if (::GetFileType(handle) == FILE_TYPE_DISK) identity = identity_of_handle(handle);
  ::CloseHandle(handle);
  return identity;
}

bool names_directory(const std::string& utf8_path) {
  const std::optional<std::wstring> wide = wide_from_utf8(utf8_path);
  if (!wide) return false;
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<FileIdentity> identify_descriptor(int descriptor) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  return identity_of_handle(handle);
}

std::filesystem::path name_for_comparison(const std::filesystem::path& path) {
  // The file system folds case by one table, whatever the user's locale: the invariant
  // locale's simple upper case, unit by unit (kernel32's, which the tool loads anyway).
  const std::wstring& name = path.native();
  std::wstring folded(name.size(), L'\0');
  if (name.empty() ||
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(),
                      static_cast<int>(name.size()), folded.data(),
                      static_cast<int>(folded.size()), nullptr, nullptr, 0) !=
          static_cast<int>(name.size())) {
    return path;
  }
  return std::filesystem::path(std::move(folded));
}

#else

std::optional<FileIdentity> identify_file(const std::string& utf8_path) {
  struct stat status{};
  if (::stat(utf8_path.c_str(), &status) != 0) return std::nullopt;
  return identity_of_status(status);
}

bool names_directory(const std::string& utf8_path) {
  struct stat status{};
  return ::stat(utf8_path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<FileIdentity> identify_descriptor(int descriptor) {
  struct stat status{};
  if (::fstat(descriptor, &status) != 0) return std::nullopt;
  return identity_of_status(status);
}

std::filesystem::path name_for_comparison(const std::filesystem::path& path) { return path; }

#endif

}  // namespace tarnvel
