// Replays the whole-run fuzzer's seed clips and saved findings: each must end in a sound result
// or a categorised error, the same way twice.
#include <gtest/gtest.h>

#include "support/fuzz_replay.h"
#include "support/whole_run_fuzz_check.h"

TEST(WholeRunFuzzReplay, SavedInputsEndSoundlyAndRepeatably) {
  const auto inputs = tarnvel::fuzz::saved_fuzz_inputs("whole_run", __FILE__);
  ASSERT_FALSE(inputs.empty()) << "no saved inputs found beside the sources";
  for (const auto& input : inputs) {
    EXPECT_EQ(tarnvel::fuzz::check_whole_run(input.bytes), "") << input.name;
  }
}
