// A whole detection run on arbitrary bytes written to a file.
#include "support/fuzz_fault.h"
#include "support/whole_run_fuzz_check.h"
#include "tarnvel/media_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The libraries' warnings about broken input would drown libFuzzer's own output; quiet for as
  // long as the process runs.
  static const tarnvel::QuietMediaLog quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnvel::fuzz::stop_on_fault("unsound detection run",
                               tarnvel::fuzz::check_whole_run({data, size}));
  return 0;
}
