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

bool console_handler_installed = false;

void install_console_handler() {
  console_handler_installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

// Run while the program is being started, before any static object is made and long before
// main(): until the handler is in, a Ctrl+C meets the system's default handler, which ends the
// program with status 0 as if it had succeeded, and under Wine the start takes the better part
// of a second. What the handler touches needs no start of its own: an atomic, and a registry
// made on first use.
[[gnu::constructor(101)]] void install_console_handler_at_start() { install_console_handler(); }

}  // namespace

void handle_terminating_signals() {
  if (!console_handler_installed) install_console_handler();
}

// Windows has no file size signal: a write beyond a quota fails as any other write does.
void ignore_file_size_signal() {}

}  // namespace tarnvel::cli
