// Post-processing invariants on arbitrary record lists.
#include "support/fuzz_fault.h"
#include "support/postprocess_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnvel::fuzz::stop_on_fault("post-processing invariant broken",
                               tarnvel::fuzz::check_postprocess({data, size}));
  // libFuzzer reserves the other return values, so a broken invariant is reported through
  // stop_on_fault and not here.
  return 0;
}
