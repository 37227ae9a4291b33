// Replays the post-processing fuzzer's seeds and saved findings through its invariants.
#include <gtest/gtest.h>

#include "support/fuzz_replay.h"
#include "support/postprocess_fuzz_check.h"

TEST(PostprocessFuzzReplay, SavedInputsKeepTheInvariants) {
  const auto inputs = tarnvel::fuzz::saved_fuzz_inputs("postprocess", __FILE__);
  ASSERT_FALSE(inputs.empty()) << "no saved inputs found beside the sources";
  for (const auto& input : inputs) {
    EXPECT_EQ(tarnvel::fuzz::check_postprocess(input.bytes), "") << input.name;
  }
}
