#include "cli/temporary_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

namespace tarnvel::cli {

namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::string> paths;
  bool refused = false;  // set once, under the mutex
};

// Never destroyed: the signal thread may still use it while static destructors run at exit.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

}  // namespace

std::expected<int, int> create_temporary(const std::filesystem::path& path) {
  Registry& files = registry();
  std::lock_guard lock(files.mutex);
  // Checked under the lock that the exit takes, so no file appears after the clean-up.
  if (files.refused) return std::unexpected(EINTR);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(errno);
  files.paths.insert(path.string());
  return fd;
}

std::expected<void, int> commit_temporary(const std::filesystem::path& path,
                                          const std::filesystem::path& target) {
  Registry& files = registry();
  std::lock_guard lock(files.mutex);
  if (files.refused) return std::unexpected(EINTR);
  if (::rename(path.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  files.paths.erase(path.string());
  return {};
}

void discard_temporary(const std::filesystem::path& path) {
  Registry& files = registry();
  std::lock_guard lock(files.mutex);
  ::unlink(path.c_str());
  files.paths.erase(path.string());
}

void refuse_temporaries() {
  Registry& files = registry();
  std::lock_guard lock(files.mutex);
  files.refused = true;
}

void remove_temporaries_and_exit(int status) {
  Registry& files = registry();
  // Held until the process is gone: no other thread gets to create or rename a file.
  files.mutex.lock();
  for (const std::string& path : files.paths) ::unlink(path.c_str());
  ::_exit(status);
}

}  // namespace tarnvel::cli
