/*
 * Checks which protocol, paths and descriptors input_reads reports for a URL, and when it marks
 * the input as unseen. Sequence patterns run against real files in a temporary folder, created
 * before each test of the fixture and removed after it.
 */
#include "tarnvel/input_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnvel {
namespace {

class InputReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) / "input_reads_test";
    std::filesystem::create_directories(folder_);
    // %03d takes the three-digit names but not img_10, while %d takes img_10 but not the
    // zero-padded ones.
    for (const char* name : {"img_001.png", "img_002.png", "img_10.png", "100%_01.png"}) {
      std::ofstream(folder_ / name) << name;
    }
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The paths input_reads lists for `url` (with FOLDER standing for the test's folder), sorted.
  std::vector<std::string> paths_of(const std::string& url) {
    std::string spelled = url;
    // The url must contain FOLDER: otherwise find returns npos and replace throws
    // std::out_of_range.
    spelled.replace(spelled.find("FOLDER"), 6, folder_.string());
    std::vector<std::string> paths = input_reads(spelled).paths;
    // The folder is stripped because it depends on the machine. Sorting puts a pattern before its
    // matches, as '%' comes before the digits.
    for (std::string& path : paths) path = std::filesystem::path(path).filename().string();
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  std::filesystem::path folder_;
};

TEST_F(InputReadsTest, SequencePatternsStandForTheFilesTheyMatch) {
  EXPECT_EQ(paths_of("FOLDER/img_%03d.png"),
            (std::vector<std::string>{"img_%03d.png", "img_001.png", "img_002.png"}));
  EXPECT_EQ(paths_of("FOLDER/img_%d.png"),
            (std::vector<std::string>{"img_%d.png", "img_10.png"}));
  // In a pattern %% stands for one percent sign, so this matches 100%_01.png.
  EXPECT_EQ(paths_of("async:file:FOLDER/100%%_%02d.png"),
            (std::vector<std::string>{"100%%_%02d.png", "100%_01.png"}));
  // Not a pattern the sequence reader takes: the name alone.
  EXPECT_EQ(paths_of("FOLDER/img_%s.png"), (std::vector<std::string>{"img_%s.png"}));
}

TEST(InputReads, ProtocolAndReadsOfEachKind) {
  const InputReads path = input_reads("clip.mkv");
  EXPECT_EQ(path.protocol, "file");
  EXPECT_EQ(path.paths, (std::vector<std::string>{"clip.mkv"}));
  const InputReads pipe = input_reads("pipe:3");
  EXPECT_EQ(pipe.protocol, "pipe");
  EXPECT_EQ(pipe.descriptors, (std::vector<int>{3}));
  const InputReads remote = input_reads("https://host/clip.mkv");
  EXPECT_EQ(remote.protocol, "https");
  EXPECT_TRUE(remote.paths.empty());
  // Having no local paths is not the same as unseen, which is set for concatf, where the list file
  // names the inputs.
  EXPECT_FALSE(remote.unseen);
  EXPECT_TRUE(input_reads("concatf:list.txt").unseen);
  EXPECT_EQ(input_reads("subfile,,start,0,end,9,,:clip.mkv").protocol, "subfile");
}

}  // namespace
}  // namespace tarnvel
