#include "input_reads/url_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnvel {
namespace {

struct UrlCase {
  std::string url;
  std::vector<std::string> paths;
  std::vector<int> descriptors;
  bool unseen = false;
};

// Each URL read the way the media library's protocols read it.
const std::vector<UrlCase> kUrlCases = {
    // Paths, also ones that look like URLs but name no protocol before a colon.
    {"clip.mkv", {"clip.mkv"}, {}, false},
    {"dir/a b.mkv", {"dir/a b.mkv"}, {}, false},
    {"file:clip.mkv", {"clip.mkv"}, {}, false},
    {"file:file:clip.mkv", {"file:clip.mkv"}, {}, false},
    {"file,clip.mkv", {}, {}, false},  // options for a protocol that has none: fails
    {"my clip:1.mkv", {"my clip:1.mkv"}, {}, false},
    {"d%d/a.png", {"d%d/a.png"}, {}, false},
    // Descriptors: no number, or a number followed by anything, is standard input.
    {"pipe:", {}, {0}, false},
    {"pipe:0", {}, {0}, false},
    {"pipe:7", {}, {7}, false},
    {"pipe:7x", {}, {0}, false},
    // Protocols that wrap one URL.
    {"async:clip.mkv", {"clip.mkv"}, {}, false},
    {"cache:file:clip.mkv", {"clip.mkv"}, {}, false},
    {"crypto:clip.mkv", {"clip.mkv"}, {}, false},
    {"crypto+file:clip.mkv", {"clip.mkv"}, {}, false},
    {"crypto+pipe:3", {}, {3}, false},
    {"async:cache:crypto+subfile:pipe:5", {}, {5}, false},
    // Only "subfile," itself takes options; anything else with a comma before a colon is a path.
    {"crypto+subfile,,start,0,,:pipe:5", {"crypto+subfile,,start,0,,:pipe:5"}, {}, false},
    {"subfile:clip.mkv", {"clip.mkv"}, {}, false},
    {"subfile,,start,0,end,100,,:clip.mkv", {"clip.mkv"}, {}, false},
    {"subfile,|start|0|end|100||:dir/x:y.mkv", {"dir/x:y.mkv"}, {}, false},
    {"subfile,,start,0,end,,:clip.mkv", {}, {}, false},  // malformed options: the open fails
    // concat: every part, empty ones skipped.
    {"concat:a.mkv|b.mkv", {"a.mkv", "b.mkv"}, {}, false},
    {"concat:a.mkv||async:b.mkv|", {"a.mkv", "b.mkv"}, {}, false},
    {"concat:a.mkv|pipe:4", {"a.mkv"}, {4}, false},
    // Protocols that open names of their own choosing.
    {"concatf:list.txt", {}, {}, true},
    {"hls:play.m3u8", {}, {}, true},
    {"hls+file:play.m3u8", {}, {}, true},
    {"async:hls+http://host/play.m3u8", {}, {}, true},
    {"concat:a.mkv|concatf:list.txt", {"a.mkv"}, {}, true},
    {"bluray:/media/disc", {}, {}, true},
    {"fd:", {}, {}, true},
    // Remote, or no protocol the library has: nothing local.
    {"http://host/clip.mkv", {}, {}, false},
    {"udp://127.0.0.1:1234", {}, {}, false},
    {"async:http://host/clip.mkv", {}, {}, false},
    {"async+file:clip.mkv", {}, {}, false},
    {"FILE:clip.mkv", {}, {}, false},
};

TEST(UrlSources, EveryCaseOfTheTable) {
  for (const UrlCase& c : kUrlCases) {
    SCOPED_TRACE(c.url);
    const UrlSources sources = url_sources(c.url);
    EXPECT_EQ(sources.paths, c.paths);
    EXPECT_EQ(sources.descriptors, c.descriptors);
    EXPECT_EQ(sources.unseen, c.unseen);
  }
}

TEST(UrlSources, NestingBeyondAnyRealInputIsOutOfSight) {
  std::string url = "clip.mkv";
  for (int i = 0; i < 40; ++i) url = "async:" + url;
  EXPECT_TRUE(url_sources(url).unseen);
}

}  // namespace
}  // namespace tarnvel
