// A whole detection run on arbitrary bytes written to a file.
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

#include "support/whole_run_fuzz_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The libraries' warnings about broken input would drown libFuzzer's own output.
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fault = tarnvel::fuzz::check_whole_run({data, size});
  if (!fault.empty()) {
    std::fprintf(stderr, "unsound detection run: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
