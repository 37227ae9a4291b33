// Vector kernels against their scalar references on arbitrary pictures.
#include <cstdio>
#include <cstdlib>

#include "support/kernel_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fault = tarnvel::fuzz::check_kernels({data, size});
  if (!fault.empty()) {
    std::fprintf(stderr, "kernel mismatch: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
