#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnvel/detection.h"

namespace tarnvel::cli {

// `text` safe inside HTML text and quoted attribute values: & < > " ' as character references,
// control characters and bytes that are not UTF-8 as U+FFFD.
std::string escape_html(std::string_view text);

struct PagePicture {
  std::uint64_t frame = 0;
  std::optional<double> seconds;  // from the stream's start, when the frame has a time
  std::string file;               // the image's file name, beside the page
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PageScene {
  std::optional<PagePicture> before;  // the last frame of the scene before
  PagePicture first;
};

// The page's HTML: the input's name as its title, then one section per scene, numbered from 1,
// each with a box that keeps or drops its cut, and buttons that save the kept cuts as a cut
// list, keyframes, qpfile or force_key_frames file. The page carries what the tool renders for
// each cut, so its script only filters and joins.
std::string thumbnail_page_html(std::string_view input, const DetectionResult& result,
                                std::span<const PageScene> scenes);

}  // namespace tarnvel::cli
