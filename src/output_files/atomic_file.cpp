#include "output_files/atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "output_files/temporary_files.h"
#include "platform/file_writes.h"
#include "tarnvel/error_number_text.h"
#include "tarnvel/utf8_path.h"

namespace tarnvel {

namespace {

// The kernel's own limit on symlinks followed in one lookup.
constexpr int kMaxSymlinks = 40;

std::string reason_from_errno(int saved_errno) {
  if (saved_errno == 0) return "unknown reason";
  return error_number_text(saved_errno);
}

DetectError output_error(std::string_view what, const std::filesystem::path& target,
                         int saved_errno) {
  return detect_error_for(std::string(what) + ": " + utf8_of_path(target) + " (" +
                    reason_from_errno(saved_errno) + ")");
}

DetectError create_error(const std::filesystem::path& target, int saved_errno) {
  return output_error("failed to create output file", target, saved_errno);
}

DetectError flush_error(const std::filesystem::path& target, int saved_errno) {
  return output_error("failed to flush output", target, saved_errno);
}

// How one output is written, decided from what its path names right now.
struct WriteMethod {
  enum class Kind { Replace, Descriptor, Stream } kind = Kind::Replace;
  std::filesystem::path final_path;     // Replace: the file renamed over, symlinks followed
  std::optional<FileStatus> existing;   // Replace: the file being replaced, if any
  int descriptor = -1;                  // Descriptor: 1 or 2
};

// `path` with its last component's symlinks followed, also when the last link dangles.
std::expected<std::filesystem::path, int> follow_symlinks(std::filesystem::path path) {
  for (int followed = 0; followed <= kMaxSymlinks; ++followed) {
    if (!is_symbolic_link(path)) return path;
    std::error_code error;
    std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) return std::unexpected(error.value());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

std::expected<WriteMethod, DetectError> write_method_for(const std::filesystem::path& target) {
  WriteMethod method;
  auto found = file_status(target);
  if (found) {
    if (found->kind == FileKind::Directory) return std::unexpected(create_error(target, EISDIR));
    // /dev/stdout and its kin: the descriptor we hold already is that file, at its offset,
    // and reopening a pipe through /proc may be refused to anyone but the pipe's creator.
    for (int descriptor : {kStandardOutput, kStandardError}) {
      if (found->identity && identify_descriptor(descriptor) == found->identity) {
        method.kind = WriteMethod::Kind::Descriptor;
        method.descriptor = descriptor;
        return method;
      }
    }
    if (found->kind != FileKind::Regular) {
      method.kind = WriteMethod::Kind::Stream;
      return method;
    }
    method.existing = std::move(*found);
  } else if (found.error() != ENOENT) {
    return std::unexpected(create_error(target, found.error()));
  }
  auto final_path = follow_symlinks(target);
  if (!final_path) return std::unexpected(create_error(target, final_path.error()));
  method.final_path = std::move(*final_path);
  return method;
}

// A random number for the name of a temporary file, from one generator for the process: no
// thread-local state, which MinGW's emulated thread-local storage handles badly at thread exit.
std::uint64_t random_tail() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  return generator();
}

// The longest file name the file systems the tool writes to take, in bytes (in UTF-16 units
// on Windows, which a byte count never exceeds).
constexpr std::size_t kMaxNameBytes = 255;

// At most `limit` bytes of the UTF-8 `name`, cut before a continuation byte never.
std::string_view leading_bytes(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// A name that no other writer picks: the target's name, hidden, with a random tail. It is
// created exclusively, so a clash fails instead of sharing a file. A legal name too long to
// carry the dot and the tail is shortened, since only the tail has to make it unique.
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  const std::string tail = ".tmp-" + std::to_string(random_tail());
  std::string name(1, '.');
  name += leading_bytes(utf8_of_path(target.filename()), kMaxNameBytes - 1 - tail.size());
  name += tail;
  return target.parent_path() / path_of_utf8(name);
}

OutputStatus replace_atomically(const std::filesystem::path& target, const WriteMethod& method,
                          std::string_view content) {
  const std::filesystem::path temporary = temporary_sibling(method.final_path);
  auto fd = create_temporary(temporary);
  if (!fd) return std::unexpected(create_error(target, fd.error()));

  std::expected<void, int> written;
  if (method.existing) written = keep_permissions(*fd, *method.existing);
  if (written) written = write_all(*fd, content);
  if (auto closed = close_file(*fd); !closed && written) written = closed;
  if (!written) {
    discard_temporary(temporary);
    return std::unexpected(flush_error(target, written.error()));
  }
  if (auto renamed = commit_temporary(temporary, method.final_path); !renamed) {
    discard_temporary(temporary);
    return std::unexpected(create_error(target, renamed.error()));
  }
  return {};
}

OutputStatus write_stream(const std::filesystem::path& target, std::string_view content,
                          const StopCheck& stopped) {
  // Opening a FIFO waits for its reader, which is why this happens only now that the text is
  // complete.
  auto opened = open_existing_for_writing(target);
  if (!opened) return std::unexpected(create_error(target, opened.error()));
  const int fd = *opened;
  // The open may have waited for the reader long after a terminating signal: the reader then
  // gets an empty stream, not the output of a run the user stopped.
  if (stopped && stopped()) {
    close_file(fd);
    return std::unexpected(create_error(target, EINTR));
  }
  auto written = write_all(fd, content);
  if (auto closed = close_file(fd); !closed && written) written = closed;
  if (!written) return std::unexpected(flush_error(target, written.error()));
  return {};
}

}  // namespace

OutputStatus write_output(const std::filesystem::path& target, std::string_view content,
                          const StopCheck& stopped) {
  auto method = write_method_for(target);
  if (!method) return std::unexpected(std::move(method.error()));
  switch (method->kind) {
    case WriteMethod::Kind::Replace:
      return replace_atomically(target, *method, content);
    case WriteMethod::Kind::Descriptor:
      if (auto written = write_all(method->descriptor, content); !written) {
        return std::unexpected(flush_error(target, written.error()));
      }
      return {};
    case WriteMethod::Kind::Stream:
      break;
  }
  return write_stream(target, content, stopped);
}

OutputStatus check_output(const std::filesystem::path& target) {
  auto method = write_method_for(target);
  if (!method) return std::unexpected(std::move(method.error()));
  switch (method->kind) {
    case WriteMethod::Kind::Replace: {
      const std::filesystem::path probe = temporary_sibling(method->final_path);
      auto fd = create_temporary(probe);
      if (!fd) return std::unexpected(create_error(target, fd.error()));
      close_file(*fd);
      discard_temporary(probe);
      return {};
    }
    case WriteMethod::Kind::Descriptor:
      return {};
    case WriteMethod::Kind::Stream:
      break;
  }
  if (auto writable = check_writable(target); !writable) {
    return std::unexpected(create_error(target, writable.error()));
  }
  return {};
}

OutputStatus ensure_output_directory(const std::filesystem::path& directory) {
  std::error_code created;
  std::filesystem::create_directories(directory, created);
  if (created) {
    return std::unexpected(detect_error_for("failed to create output file: " + utf8_of_path(directory) + " (" +
                                      created.message() + ")"));
  }
  return {};
}

}  // namespace tarnvel
