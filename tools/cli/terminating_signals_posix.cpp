#include "cli/terminating_signals.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "output_files/temporary_files.h"

namespace tarnvel::cli {

namespace {

constexpr std::array kTerminatingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Sent to the tool's threads once a stop is asked for. Its handler does nothing and is installed
// without SA_RESTART, so a thread blocked in a system call (reading a pipe whose writer is
// silent, opening a FIFO, polling a socket) gets EINTR back; the media library answers that by
// asking the interruption hooks, which now say stop. The terminating signals are blocked
// everywhere and only the signal thread takes them, so without this such a thread would sleep
// on until the grace period ran out. Its default action is to do nothing, so a stray one sent
// from outside does no harm either.
constexpr int kWakeSignal = SIGURG;
constexpr std::chrono::milliseconds kWakeInterval{5};

void on_wake_signal(int) {}

bool install_wake_handler() {
  struct sigaction action{};
  action.sa_handler = on_wake_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  return ::sigaction(kWakeSignal, &action, nullptr) == 0;
}

// Every thread of the process but the caller, the media library's own included: a protocol that
// reads ahead on a thread of its own waits there while the run's thread waits for it. Threads
// that are busy, or wait on a condition, take the signal and carry on.
void wake_other_threads() {
#ifdef __linux__
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return;
  const pid_t process = ::getpid();
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  while (const dirent* entry = ::readdir(tasks)) {
    const auto thread = static_cast<pid_t>(std::atoi(entry->d_name));
    if (thread > 0 && thread != self) ::syscall(SYS_tgkill, process, thread, kWakeSignal);
  }
  ::closedir(tasks);
#endif
}

// After the first signal: keeps waking the other threads (one may only now be entering a
// blocking call) until the grace period is over, then ends the process.
void wake_until_grace_period_ends(int received) {
  const bool wakes = install_wake_handler();
  const auto deadline = std::chrono::steady_clock::now() + kStopGracePeriod;
  while (std::chrono::steady_clock::now() < deadline) {
    if (wakes) wake_other_threads();
    std::this_thread::sleep_for(kWakeInterval);
  }
  exit_for_signal(received);
}

// The signal thread's answer to the first signal: the tool gets kStopGracePeriod to stop by
// itself, and a second signal ends it at once.
void take_signals(const sigset_t& signals) {
  for (;;) {
    int received = 0;
    if (::sigwait(&signals, &received) != 0) continue;
    if (const int first = record_stop_signal(received); first != 0) exit_for_signal(first);
    refuse_temporaries();
    try {
      std::thread([received] { wake_until_grace_period_ends(received); }).detach();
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

void ignore_file_size_signal() {
#ifdef SIGXFSZ
  ::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace tarnvel::cli
