// Replays the kernel fuzzer's seeds and saved findings: vector kernels against scalar ones.
#include <gtest/gtest.h>

#include "support/fuzz_replay.h"
#include "support/kernel_fuzz_check.h"

TEST(KernelFuzzReplay, SavedInputsAgreeWithScalarReferences) {
  const auto inputs = tarnvel::fuzz::saved_fuzz_inputs("kernels", __FILE__);
  ASSERT_FALSE(inputs.empty()) << "no saved inputs found beside the sources";
  for (const auto& input : inputs) {
    EXPECT_EQ(tarnvel::fuzz::check_kernels(input.bytes), "") << input.name;
  }
}
