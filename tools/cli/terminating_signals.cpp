#include "cli/terminating_signals.h"

#include <atomic>

#include "cli/exit_codes.h"
#include "cli/system.h"
#include "output_files/temporary_files.h"

namespace tarnvel::cli {

namespace {

std::atomic<int> received_signal{0};

}  // namespace

int record_stop_signal(int signal_number) {
  int first = 0;
  received_signal.compare_exchange_strong(first, signal_number);
  return first;
}

int stop_signal() {
  return received_signal.load();
}

void exit_for_signal(int signal_number) {
  // Streams may hold half an output line; the shell prints its own newline after ^C.
  remove_temporaries_for_exit();
  end_process_now(exit_code_for_signal(signal_number));
}

}  // namespace tarnvel::cli
