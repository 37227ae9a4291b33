#include "cli/temporary_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace tarnvel::cli {

namespace {

constexpr std::array kTerminatingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct Registry {
  std::mutex mutex;
  std::set<std::string> paths;
};

// Never destroyed: the signal thread may still use it while static destructors run at exit.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

std::atomic<int> received_signal{0};

// The signal thread's answer to the first signal: the tool gets kStopGracePeriod to stop by
// itself, and a second signal ends it at once.
void take_signals(const sigset_t& signals) {
  for (;;) {
    int received = 0;
    if (::sigwait(&signals, &received) != 0) continue;
    int first = 0;
    if (!received_signal.compare_exchange_strong(first, received)) exit_for_signal(first);
    try {
      std::thread([received] {
        std::this_thread::sleep_for(kStopGracePeriod);
        exit_for_signal(received);
      }).detach();
    } catch (const std::system_error&) {
      exit_for_signal(received);
    }
  }
}

bool ignored_at_start(int signal_number) {
  struct sigaction current{};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void handle_terminating_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : kTerminatingSignals) {
    if (!ignored_at_start(signal_number)) sigaddset(&signals, signal_number);
  }
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  try {
    std::thread([signals] { take_signals(signals); }).detach();
  } catch (const std::system_error&) {
    // No thread to take them: the signals keep their default effect rather than being lost.
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

int stop_signal() {
  return received_signal.load();
}

void exit_for_signal(int signal_number) {
  Registry& files = registry();
  // Held until the process is gone: no other thread gets to create or rename a file.
  files.mutex.lock();
  for (const std::string& path : files.paths) ::unlink(path.c_str());
  // Streams may hold half an output line; the shell prints its own newline after ^C.
  ::_exit(128 + signal_number);
}

std::expected<int, int> create_temporary(const std::filesystem::path& path) {
  Registry& files = registry();
  std::lock_guard lock(files.mutex);
  // Checked under the lock that the exit takes, so no file appears after the clean-up.
  if (stop_signal() != 0) return std::unexpected(EINTR);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(errno);
  files.paths.insert(path.string());
  return fd;
}

std::expected<void, int> commit_temporary(const std::filesystem::path& path,
                                          const std::filesystem::path& target) {
  Registry& files = registry();
  std::lock_guard lock(files.mutex);
  // An output finished after the signal belongs to a run the user stopped.
  if (stop_signal() != 0) return std::unexpected(EINTR);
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

}  // namespace tarnvel::cli
