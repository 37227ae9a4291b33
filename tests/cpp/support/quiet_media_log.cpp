// Linked into every test program that decodes media: the media library's log stays quiet for
// the whole program, so its warnings about the deliberately broken inputs some tests feed it do
// not bury the tests' own output.

#include <gtest/gtest.h>

#include <optional>

#include "tarnvel/media_log.h"

namespace {

class QuietMediaLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { quiet_.emplace(); }
  void TearDown() override { quiet_.reset(); }

 private:
  std::optional<tarnvel::QuietMediaLog> quiet_;
};

[[maybe_unused]] ::testing::Environment* const kQuietMediaLog =
    ::testing::AddGlobalTestEnvironment(new QuietMediaLogEnvironment);

}  // namespace
