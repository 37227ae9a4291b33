// A whole detection run on arbitrary bytes written to a file.
extern "C" {
#include <libavutil/log.h>
}

#include "support/fuzz_fault.h"
#include "support/whole_run_fuzz_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The libraries' warnings about broken input would drown libFuzzer's own output.
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnvel::fuzz::stop_on_fault("unsound detection run",
                               tarnvel::fuzz::check_whole_run({data, size}));
  return 0;
}
