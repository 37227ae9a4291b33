// Vector kernels against their scalar references on arbitrary pictures.
#include "support/fuzz_fault.h"
#include "support/kernel_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnvel::fuzz::stop_on_fault("kernel mismatch", tarnvel::fuzz::check_kernels({data, size}));
  return 0;
}
