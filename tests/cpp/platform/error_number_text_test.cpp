#include "tarnvel/error_number_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarnvel {
namespace {

// The reasons in the tool's and the module's messages read the same on every system. Windows'
// runtime words these differently or not at all.
TEST(ErrorNumberText, WordsCodesAsTheGnuCLibraryDoes) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {ENOENT, "No such file or directory"},
      {EIO, "Input/output error"},
      {ENOMEM, "Cannot allocate memory"},
      {EISDIR, "Is a directory"},
      {ENAMETOOLONG, "File name too long"},
      {ETIMEDOUT, "Connection timed out"},
      {ECONNREFUSED, "Connection refused"},
  };
  for (const auto& expected : cases) {
    EXPECT_EQ(error_number_text(expected.code), expected.text) << expected.code;
  }
}

}  // namespace
}  // namespace tarnvel
