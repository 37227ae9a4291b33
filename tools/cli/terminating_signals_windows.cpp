#include <windows.h>

#include <csignal>
#include <thread>

#include "output_files/temporary_files.h"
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

// Called by the system's loader while it starts the process, holding the loader lock, after
// the DLLs are set up and before main() or any static object of the program. A Ctrl+C during
// the start is taken on a thread of its own, which cannot run before the loader lock is free;
// so from here on every control event finds this handler. Without it such an event met the
// default handler, which ends the program with status 0 as if it had succeeded, and under Wine
// on a busy machine the start alone can take seconds. What the handler touches needs no start
// of its own: an atomic, and a registry made on first use.
void NTAPI install_at_process_start(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) install_console_handler();
}

}  // namespace

// The C runtime's table of thread-local-storage callbacks runs from section .CRT$XLA to .CRT$XLZ;
// referring to its directory keeps the table linked in.
extern "C" const IMAGE_TLS_DIRECTORY _tls_used;
extern "C" [[gnu::section(".CRT$XLB"), gnu::used]] const PIMAGE_TLS_CALLBACK
    tarnvel_console_handler_callback = install_at_process_start;
[[gnu::used]] const void* const tls_directory_in_use = &_tls_used;

void handle_terminating_signals() {
  if (!console_handler_installed) install_console_handler();
}

// Windows has no file size signal: a write beyond a quota fails as any other write does.
void ignore_file_size_signal() {}

}  // namespace tarnvel::cli
