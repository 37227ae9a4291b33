// Every vector kernel of the kernel table against its scalar twin: on random pictures (seed from
// TARNVEL_TEST_SEED), on pictures built to hit the worst cases on purpose, and on consecutive
// frames of short clips decoded by the ffmpeg tool.

#include "support/kernel_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "simd_metrics/picture_fixtures.h"
#include "support/media.h"

namespace tarnvel {
namespace {

using kernel_table::compare_all;
using kernel_table::KernelCase;
using testing::copy_block;
using testing::flat_frame;
using testing::gradient_frame;
using testing::make_frame;
using testing::noise_frame;
using testing::tiled_frame;

std::string seed_note(std::uint32_t seed) {
  return "TARNVEL_TEST_SEED=" + std::to_string(seed);
}

// A case on two pictures with everything else at simple defaults.
KernelCase case_of(const LumaFrame& reference, const LumaFrame& current) {
  KernelCase c;
  c.reference = Bytes(reference.bytes);
  c.current = Bytes(current.bytes);
  c.width = current.width;
  c.height = current.height;
  c.length = current.bytes.size();
  c.claimed_width = current.width;
  c.claimed_height = current.height;
  return c;
}

// Pixel distributions that stress different parts of the arithmetic: full range, extremes only,
// a narrow band (small deviations, many near-ties), smooth gradients and periodic tiles.
LumaFrame random_picture(std::uint32_t width, std::uint32_t height, std::mt19937& rng) {
  const int kind = static_cast<int>(rng() % 5);
  if (kind == 3) return gradient_frame(width, height, rng());
  if (kind == 4) return tiled_frame(width, height, 1 + rng() % 6, rng());
  LumaFrame f = make_frame(width, height);
  for (auto& b : f.bytes) {
    const std::uint32_t v = rng();
    b = kind == 0   ? static_cast<std::uint8_t>(v)
        : kind == 1 ? ((v & 1) ? 255 : 0)
                    : static_cast<std::uint8_t>(120 + v % 6);
  }
  return f;
}

// A current picture made from the reference: unrelated, an exact copy, a lightly disturbed copy
// or a shifted copy, so that exact matches, near ties and true motions all occur.
LumaFrame related_picture(const LumaFrame& reference, std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      return random_picture(reference.width, reference.height, rng);
    case 1:
      return reference;
    case 2: {
      LumaFrame f = reference;
      for (int k = 0; k < 40; ++k) f.bytes[rng() % f.bytes.size()] ^= 0x11;
      return f;
    }
    default: {
      LumaFrame f = reference;
      const int sx = static_cast<int>(rng() % 9) - 4, sy = static_cast<int>(rng() % 9) - 4;
      for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
          const auto fx = std::clamp<std::int64_t>(std::int64_t{x} + sx, 0, f.width - 1);
          const auto fy = std::clamp<std::int64_t>(std::int64_t{y} + sy, 0, f.height - 1);
          f.bytes[std::size_t{y} * f.width + x] = reference.bytes[fy * f.width + fx];
        }
      return f;
    }
  }
}

TEST(KernelTable, TwinsAgreeOnRandomCases) {
  const std::uint32_t seed = kernel_table::test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t w = 16 + rng() % 100, h = 16 + rng() % 76;
    const LumaFrame ref = random_picture(w, h, rng);
    const LumaFrame cur = related_picture(ref, rng);
    std::vector<std::uint32_t> a(rng() % 300), b(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Large counters too, for the unsigned minimum and the 64-bit sum.
      a[i] = (rng() & 1) ? rng() : rng() % 300;
      b[i] = (rng() & 1) ? rng() : rng() % 300;
    }
    for (int i = 0; i < 8; ++i) {
      KernelCase c = case_of(ref, cur);
      c.x = rng() % (w - 15);
      c.y = rng() % (h - 15);
      c.rx = rng() % (w - 15);
      c.ry = rng() % (h - 15);
      if (i % 2 == 1 && w >= 32 && h >= 32) {  // group positions half of the time
        c.x = rng() % (w - 31);
        c.y = rng() % (h - 31);
      }
      c.range = static_cast<std::int32_t>(rng() % 8);
      c.length = rng() % (c.current.size() + 1);  // every chunk and tail split
      c.claimed_width = 1 + rng() % 200;          // geometries the bytes may not fill
      c.claimed_height = 1 + rng() % 120;
      c.counts_a = a;
      c.counts_b = b;
      ASSERT_EQ(compare_all(c), "") << "round " << round;
    }
  }
}

// Full HD: histogram counters far past the byte lanes' limit in every bin, and a whole row of
// groups as the frame metrics search it at native resolution.
TEST(KernelTable, TwinsAgreeOnAFullHdPicture) {
  const std::uint32_t seed = kernel_table::test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937 rng(seed);
  const LumaFrame ref = random_picture(1920, 1080, rng);
  const LumaFrame cur = related_picture(ref, rng);
  KernelCase c = case_of(ref, cur);
  c.x = 16;
  c.y = 16 * (1 + 2 * (rng() % 33));
  c.rx = 18;
  c.ry = c.y + 1;
  EXPECT_EQ(compare_all(c), "");
}

// Pictures made to reach the limits of the arithmetic and of the search's rejection rule.
struct WorstCase {
  std::string name;
  LumaFrame reference, current;
};

std::vector<WorstCase> worst_cases() {
  std::vector<WorstCase> cases;
  cases.push_back({"all 0 against all 255", flat_frame(96, 80, 0), flat_frame(96, 80, 255)});
  cases.push_back({"all 255 against all 0", flat_frame(96, 80, 255), flat_frame(96, 80, 0)});
  // 20480 bytes of one bin: far past the 255 steps a byte lane of the histogram code holds.
  for (const std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0x10}, std::uint8_t{0xF7}})
    cases.push_back({"one histogram bin holds every pixel, value " + std::to_string(v),
                     flat_frame(256, 80, v), flat_frame(256, 80, v)});
  // Identical flat pictures: every candidate ties at 0; unequal ones: every candidate ties at
  // 2560. Either way the first candidate of the scan wins.
  cases.push_back({"every candidate ties at zero", flat_frame(96, 80, 77), flat_frame(96, 80, 77)});
  cases.push_back(
      {"every candidate ties above zero", flat_frame(96, 80, 100), flat_frame(96, 80, 90)});
  // Period 4: the displacements by multiples of 4 tie, so (-4, -4) ties the zero displacement.
  cases.push_back(
      {"period-4 texture, exact ties", tiled_frame(96, 80, 4, 3), tiled_frame(96, 80, 4, 3)});
  {
    // The same with a disturbance of the current picture: the ties are not at zero.
    LumaFrame current = tiled_frame(96, 80, 4, 3);
    std::mt19937 rng(9);
    for (auto& b : current.bytes)
      b = static_cast<std::uint8_t>(std::clamp<int>(b + rng() % 7 - 3, 0, 255));
    cases.push_back({"period-4 texture, ties above zero", tiled_frame(96, 80, 4, 3), current});
  }
  cases.push_back({"period-2 stripes with grain", tiled_frame(96, 80, 2, 5, 100, 140),
                   tiled_frame(96, 80, 2, 6, 100, 140)});
  // The only match at the last and at the first candidate of each block's window (R = 4).
  for (const int d : {4, -4}) {
    LumaFrame reference = noise_frame(96, 96, 31), current = noise_frame(96, 96, 32);
    for (std::uint64_t y = 32; y < 64; y += 16)
      for (std::uint64_t x = 32; x < 64; x += 16)
        copy_block(reference, x + d, y + d, current, x, y);
    cases.push_back({d > 0 ? "the match is the last candidate" : "the match is the first candidate",
                     reference, current});
  }
  return cases;
}

TEST(KernelTable, TwinsAgreeOnWorstCases) {
  const std::vector<std::uint32_t> big(64, std::numeric_limits<std::uint32_t>::max());
  std::vector<std::uint32_t> mixed(64);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = i % 2 ? 0x80000000u : 0x7FFFFFFFu;
  for (const WorstCase& w : worst_cases()) {
    const std::uint64_t width = w.current.width, height = w.current.height;
    // Corners (where the window is cut short and the zero displacement comes first or last),
    // the middle, and the group layout of the frame metrics.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> positions = {
        {0, 0}, {width - 32, height - 32}, {16, 16}, {32, 32}, {width / 2, height / 2 - 8}};
    for (const auto& [x, y] : positions) {
      for (const std::int32_t range : {0, 1, 4, 7}) {
        KernelCase c = case_of(w.reference, w.current);
        c.x = x;
        c.y = y;
        c.rx = width - 16 - x;
        c.ry = height - 16 - y;
        c.range = range;
        c.counts_a = big;
        c.counts_b = range % 2 ? mixed : big;
        EXPECT_EQ(compare_all(c), "") << w.name;
      }
    }
  }
}

// The search on the worst cases gives what they were built for, not only what scalar gives.
TEST(KernelTable, WorstCasesGiveTheirIntendedMatches) {
  const std::vector<WorstCase> cases = worst_cases();
  const auto find = [&](const std::string& name) -> const WorstCase& {
    return *std::find_if(cases.begin(), cases.end(),
                         [&](const WorstCase& w) { return w.name == name; });
  };
  const auto group = [](const WorstCase& w) {
    return search_group({w.reference.bytes, w.current.bytes, w.current.width,
                         w.current.width - 32, w.current.height - 32, 4},
                        32, 32);
  };
  for (const BlockMatch& m : group(find("every candidate ties above zero")))
    EXPECT_EQ(m, (BlockMatch{2560, -4, -4}));
  for (const BlockMatch& m : group(find("the match is the last candidate")))
    EXPECT_EQ(m, (BlockMatch{0, 4, 4}));
  for (const BlockMatch& m : group(find("the match is the first candidate")))
    EXPECT_EQ(m, (BlockMatch{0, -4, -4}));
  for (const BlockMatch& m : group(find("period-4 texture, ties above zero"))) {
    EXPECT_EQ(m.dx, -4);
    EXPECT_EQ(m.dy, -4);
    EXPECT_GT(m.sad, 0u);
  }
}

// Consecutive frames of short clips encoded and decoded by the ffmpeg tool, as raw luma.
struct Clip {
  std::string name;
  std::string source;  // lavfi graph
};

std::vector<LumaFrame> decoded_frames(const testing::TempDir& dir, const Clip& clip,
                                      std::uint32_t width, std::uint32_t height, int frames) {
  const std::string file = (dir / (clip.name + ".mkv")).string();
  testing::run_command("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i " +
                       testing::shell_quote(clip.source) + " -frames:v " + std::to_string(frames) +
                       " -c:v libx264 -pix_fmt yuv420p " + testing::shell_quote(file));
  const std::string raw =
      testing::run_command("ffmpeg -hide_banner -loglevel error -nostdin -i " +
                           testing::shell_quote(file) + " -pix_fmt gray -f rawvideo -");
  const std::size_t size = std::size_t{width} * height;
  std::vector<LumaFrame> result;
  for (std::size_t at = 0; at + size <= raw.size(); at += size) {
    LumaFrame f = make_frame(width, height);
    std::copy_n(raw.begin() + at, size, f.bytes.begin());
    result.push_back(std::move(f));
  }
  return result;
}

TEST(KernelTable, TwinsAgreeOnDecodedFramePairs) {
  constexpr std::uint32_t kWidth = 320, kHeight = 192;
  const std::string size = "s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":r=24";
  const std::vector<Clip> clips = {
      {"pan", "testsrc2=s=960x576:r=24,crop=320:192:x='t*70':y='t*30',noise=c0s=4:c0f=t"},
      {"zoom", "mandelbrot=" + size},
      {"flat_areas", "testsrc=" + size},
      {"noise", "testsrc2=" + size + ",noise=c0s=60:c0f=t+u"},
      {"static", "smptehdbars=" + size},
      {"gradient", "gradients=" + size + ":speed=0.05"},
  };
  testing::TempDir dir;
  std::vector<std::vector<LumaFrame>> all;
  for (const Clip& clip : clips) {
    all.push_back(decoded_frames(dir, clip, kWidth, kHeight, 4));
    ASSERT_EQ(all.back().size(), 4u) << clip.name;
  }
  // Pairs within each clip, and the hard cut from the last frame of one clip to the next one's.
  std::vector<std::pair<const LumaFrame*, const LumaFrame*>> pairs;
  for (std::size_t k = 0; k < all.size(); ++k) {
    for (std::size_t i = 0; i + 1 < all[k].size(); ++i)
      pairs.push_back({&all[k][i], &all[k][i + 1]});
    pairs.push_back({&all[k].back(), &all[(k + 1) % all.size()].front()});
  }
  for (const auto& [previous, current] : pairs) {
    // Every group row of the frame metrics' layout, and single blocks along it.
    for (std::uint64_t y = 16; y + 32 + 16 <= kHeight; y += 32) {
      KernelCase c = case_of(*previous, *current);
      c.x = 16;
      c.y = y;
      c.rx = 18;
      c.ry = y + 1;
      ASSERT_EQ(compare_all(c), "");
      c.x = 144;
      c.y = y + 16;
      ASSERT_EQ(compare_all(c), "");
    }
  }
}

}  // namespace
}  // namespace tarnvel
