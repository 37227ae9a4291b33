#include "cli/terminating_signals.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <system_error>
#include <thread>

#include "cli/temporary_files.h"

namespace tarnvel::cli {

namespace {

constexpr std::array kTerminatingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> received_signal{0};

// The signal thread's answer to the first signal: the tool gets kStopGracePeriod to stop by
// itself, and a second signal ends it at once.
void take_signals(const sigset_t& signals) {
  for (;;) {
    int received = 0;
    if (::sigwait(&signals, &received) != 0) continue;
    int first = 0;
    if (!received_signal.compare_exchange_strong(first, received)) exit_for_signal(first);
    refuse_temporaries();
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

void ignore_file_size_signal() {
#ifdef SIGXFSZ
  ::signal(SIGXFSZ, SIG_IGN);
#endif
}

int stop_signal() {
  return received_signal.load();
}

void exit_for_signal(int signal_number) {
  // Streams may hold half an output line; the shell prints its own newline after ^C.
  remove_temporaries_and_exit(128 + signal_number);
}

}  // namespace tarnvel::cli
