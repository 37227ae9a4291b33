#include <windows.h>

#include <csignal>
#include <thread>

#include "cli/temporary_files.h"
#include "cli/terminating_signals.h"

namespace tarnvel::cli {

namespace {

int signal_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:  // the console closed, the user logs off, the system shuts down
      return SIGTERM;
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  const int received = signal_of(event);
  if (const int first = record_stop_signal(received); first != 0) exit_for_signal(first);
  refuse_temporaries();
  std::this_thread::sleep_for(kStopGracePeriod);
  exit_for_signal(received);
}

}  // namespace

void handle_terminating_signals() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

// Windows has no file size signal: a write beyond a quota fails as any other write does.
void ignore_file_size_signal() {}

}  // namespace tarnvel::cli
