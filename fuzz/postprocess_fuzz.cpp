// Post-processing invariants on arbitrary record lists.
#include <cstdio>
#include <cstdlib>

#include "support/postprocess_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fault = tarnvel::fuzz::check_postprocess({data, size});
  if (!fault.empty()) {
    std::fprintf(stderr, "post-processing invariant broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
