/*
 * Opens generated clips through open_media with a hook that is told about the sources, and checks
 * both what the hook hears and what its answer does. The suite makes the media once.
 * open_reporting runs one open and returns the reports in order, with optional outputs for whether
 * the open succeeded and whether the run was asked to stop. Expected identities come from stat on
 * the same paths. The last test drives InputWatch directly and opens no media.
 */
#include "decoder/input_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decoder/media_input.h"
#include "support/media.h"

namespace tarnvel {
namespace {

using testing::ClipRecipe;
using testing::TempDir;

// stat follows symbolic links, so a link and its target give the same identity; the link.mkv case
// relies on that. The check is an EXPECT because gtest's fatal ASSERT macros cannot be used in a
// function that returns a value.
FileIdentity identity(const std::filesystem::path& path) {
  struct stat status{};
  EXPECT_EQ(::stat(path.string().c_str(), &status), 0) << path;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

// What a run's open hook was told, in order.
struct Reported {
  std::string url;
  std::optional<FileIdentity> file;
  bool unseen_reads = false;

  friend bool operator==(const Reported&, const Reported&) = default;
};

// Media shared by the tests of this file, made once: a clip, a second clip, a symlink to the
// first and an ffconcat list naming it.
class InputWatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ClipRecipe recipe;
    recipe.shots = {{"testsrc2", 3}};
    testing::make_video(*dir_ / "a.mkv", recipe);
    testing::make_video(*dir_ / "b.mkv", recipe);
    std::filesystem::create_symlink(*dir_ / "a.mkv", *dir_ / "link.mkv");
    // The name in the list is relative to the list's own directory. The stream is a temporary, so
    // the file is closed and complete when the statement ends.
    std::ofstream(*dir_ / "list.txt") << "ffconcat version 1.0\nfile a.mkv\n";
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string path(const std::string& name) { return (*dir_ / name).string(); }

  // Opens `input` with a hook that records every report and answers `allow`.
  static std::vector<Reported> open_reporting(const std::string& input, bool allow,
                                              bool* opened = nullptr,
                                              bool* stopped = nullptr) {
    std::vector<Reported> reports;
    RunInterrupt interrupt;
    const OpenHook hook = [&](const OpenedSource& source) {
      reports.push_back(Reported{std::string(source.url), source.file, source.unseen_reads});
      return allow;
    };
    const Result<MediaInput> media =
        open_media(make_detection_settings(input, std::nullopt, false), &interrupt, hook);
    if (opened != nullptr) *opened = media.has_value();
    if (stopped != nullptr) *stopped = interrupt.requested();
    return reports;
  }

  static TempDir* dir_;
};

TempDir* InputWatchTest::dir_ = nullptr;

TEST_F(InputWatchTest, ReportsEachLocalFileByIdentity) {
  const FileIdentity a = identity(path("a.mkv"));
  const FileIdentity b = identity(path("b.mkv"));
  // One URL that names two files gives two reports with that same URL, told apart only by
  // identity: a first, then b.
  const std::string both = "concat:" + path("a.mkv") + "|" + path("b.mkv");
  const struct {
    std::string input;
    std::vector<Reported> expected;
  } cases[] = {
      {path("a.mkv"), {{path("a.mkv"), a}}},
      {"file:" + path("a.mkv"), {{"file:" + path("a.mkv"), a}}},
      {path("link.mkv"), {{path("link.mkv"), a}}},
      {"async:file:" + path("b.mkv"), {{"async:file:" + path("b.mkv"), b}}},
      {both, {{both, a}, {both, b}}},
      // The concat demuxer opens its files itself: only the list is seen, then the demuxer.
      {path("list.txt"), {{path("list.txt"), identity(path("list.txt"))},
                          {path("list.txt"), std::nullopt, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    bool opened = false;
    EXPECT_EQ(open_reporting(c.input, true, &opened), c.expected);
    EXPECT_TRUE(opened);
  }
}

TEST_F(InputWatchTest, ARefusedSourceFailsTheOpenAndStopsTheRun) {
  for (const std::string& input : {path("a.mkv"), path("list.txt")}) {
    SCOPED_TRACE(input);
    // Both flags start at the opposite of what is expected, so a helper that left them unwritten
    // would fail the test.
    bool opened = true;
    bool stopped = false;
    open_reporting(input, false, &opened, &stopped);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(stopped);
  }
}

TEST_F(InputWatchTest, ProtocolsThatOpenNamesOfTheirOwnAreAskedAboutFirst) {
  bool opened = true;
  const std::string input = "concatf:" + path("list.txt");
  // A single report is expected: it carries no identity, and because the hook refuses it, no
  // report for list.txt itself follows.
  const std::vector<Reported> expected{{input, std::nullopt, true}};
  EXPECT_EQ(open_reporting(input, false, &opened), expected);
  EXPECT_FALSE(opened);
}

TEST_F(InputWatchTest, WithoutAHookNothingIsWrapped) {
  AVFormatContext* context = avformat_alloc_context();
  ASSERT_NE(context, nullptr);
  // Remembered before install, because an unchanged pointer is the proof that the watch put
  // nothing in between.
  const auto library_open = context->io_open;
  InputWatch watch(nullptr, {});
  watch.install(*context);
  EXPECT_EQ(context->io_open, library_open);
  avformat_free_context(context);
}

}  // namespace
}  // namespace tarnvel
