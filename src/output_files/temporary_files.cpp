#include "output_files/temporary_files.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "platform/file_writes.h"

namespace tarnvel {

namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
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
  auto fd = create_exclusive_file(path);
  if (fd) files.paths.insert(path);
  return fd;
}

std::expected<void, int> commit_temporary(const std::filesystem::path& path,
                                          const std::filesystem::path& target) {
  Registry& files = registry();
  std::lock_guard lock(files.mutex);
  if (files.refused) return std::unexpected(EINTR);
  auto renamed = replace_file(path, target);
  if (renamed) files.paths.erase(path);
  return renamed;
}

void discard_temporary(const std::filesystem::path& path) {
  Registry& files = registry();
  std::lock_guard lock(files.mutex);
  remove_file(path);
  files.paths.erase(path);
}

void refuse_temporaries() {
  Registry& files = registry();
  std::lock_guard lock(files.mutex);
  files.refused = true;
}

bool temporaries_refused() {
  Registry& files = registry();
  std::lock_guard lock(files.mutex);
  return files.refused;
}

void remove_temporaries_for_exit() {
  Registry& files = registry();
  // Held until the process is gone: no other thread gets to create or rename a file.
  files.mutex.lock();
  for (const std::filesystem::path& path : files.paths) remove_file(path);
}

}  // namespace tarnvel
