/*
 * Checks that a file's identity depends on the file and not on how it is reached. The tests make
 * small files in a temporary directory, reach them by plain path, hard link, dotted path or open
 * descriptor, and compare the optional identities that come back. An empty optional is the
 * expected answer where there is nothing to identify. The helpers hide what differs between
 * Windows and POSIX: the path encoding and the descriptor calls.
 */
#include "tarnvel/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "support/media.h"

namespace tarnvel {
namespace {

using testing::TempDir;

// u8string() yields char8_t text, which does not convert to std::string, so its bytes are copied
// over one by one.
std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path is returned.
std::filesystem::path write_file(const TempDir& dir, const std::u8string& name) {
  const std::filesystem::path path = dir.path() / std::filesystem::path(name);
  std::ofstream(path) << "x";
  return path;
}

// Gives -1 on failure, which callers must rule out before using the descriptor. Windows paths hold
// wide characters, hence the wide open call there.
int open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  return ::open(path.c_str(), O_RDONLY);
#endif
}

void close_descriptor(int descriptor) {
#ifdef _WIN32
  ::_close(descriptor);
#else
  ::close(descriptor);
#endif
}

// Names that differ but mean one file must give one identity, and files that differ must not:
// the tool refuses an output that is one of its inputs by this.
TEST(FileIdentity, SameForEveryNameOfOneFileAndDistinctOtherwise) {
  TempDir dir;
  const std::filesystem::path first = write_file(dir, u8"first.txt");
  const std::filesystem::path second = write_file(dir, u8"second.txt");
  const std::filesystem::path linked = dir.path() / "linked.txt";
  std::filesystem::create_hard_link(first, linked);

  const auto a = identify_file(utf8_of(first));
  const auto b = identify_file(utf8_of(second));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);
  // `a` is known to hold a value here, so an empty result for the link fails the comparison too.
  EXPECT_EQ(identify_file(utf8_of(linked)), a);
  EXPECT_EQ(identify_file(utf8_of(dir.path() / "." / "first.txt")), a);
}

// Paths are UTF-8 whatever the system's code page.
TEST(FileIdentity, ReadsUtf8Paths) {
  TempDir dir;
  const std::filesystem::path accented = write_file(dir, u8"sc\u00e8nes \u00fc.txt");
  // This is the accented name with its accents dropped: a conversion that lost them would reach
  // this file instead, and the two identities would match.
  const std::filesystem::path plain = write_file(dir, u8"scenes u.txt");
  const auto identity = identify_file(utf8_of(accented));
  ASSERT_TRUE(identity.has_value());
  EXPECT_NE(identity, identify_file(utf8_of(plain)));
}

TEST(FileIdentity, NothingForAMissingFileOrAClosedDescriptor) {
  TempDir dir;
  EXPECT_FALSE(identify_file(utf8_of(dir.path() / "missing.txt")).has_value());
  EXPECT_FALSE(identify_file(std::string("sc\xc3", 3)).has_value());  // not UTF-8 on Windows
  const std::filesystem::path file = write_file(dir, u8"file.txt");
  const int descriptor = open_for_reading(file);
  ASSERT_GE(descriptor, 0);
  close_descriptor(descriptor);
  // Nothing may open a file between the close and this call, since the system could hand the same
  // number out again.
  EXPECT_FALSE(identify_descriptor(descriptor).has_value());
}

TEST(FileIdentity, DescriptorOfAFileIsThatFile) {
  TempDir dir;
  const std::filesystem::path file = write_file(dir, u8"file.txt");
  const int descriptor = open_for_reading(file);
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(identify_descriptor(descriptor), identify_file(utf8_of(file)));
  close_descriptor(descriptor);
}

}  // namespace
}  // namespace tarnvel
