#pragma once

// The one table of kernel twins: every vector kernel beside its plain scalar definition, run on
// the same inputs. The agreement tests, the kernel fuzz check and the kernel benchmark all walk
// this table, so a kernel added here is compared and timed everywhere at once.
//
// TARNVEL_TEST_SEED (read only by test, fuzz and benchmark programs) fixes the random inputs of
// the tests that draw them; they print the seed they used when they fail.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/luma_frame.h"
#include "simd_metrics/fast_search.h"
#include "simd_metrics/kernels.h"
#include "support/fuzz_input.h"

namespace tarnvel::kernel_table {

using fuzz::cat;

// One set of inputs for every kernel of the table; a kernel whose positions do not fit the
// pictures is skipped for the case (see KernelTwin::applies).
struct KernelCase {
  Bytes reference, current;  // equal lengths, rows of `width` bytes
  std::uint32_t width = 0, height = 0;
  std::uint64_t x = 0, y = 0;    // current block, group and first group of a row
  std::uint64_t rx = 0, ry = 0;  // reference block of block_sad
  std::int32_t range = 4;
  std::size_t length = 0;  // prefix of both pictures for abs_diff_sum and a second histogram
  std::uint32_t claimed_width = 0, claimed_height = 0;  // geometry of that second histogram
  std::span<const std::uint32_t> counts_a, counts_b;    // histogram_intersection
};

inline std::string describe(std::uint64_t v) {
  return cat(v);
}
inline std::string describe(const BlockMatch& m) {
  return cat("(sad ", m.sad, ", dx ", m.dx, ", dy ", m.dy, ")");
}
inline std::string describe(const GroupMatch& g) {
  return cat(describe(g[0]), " ", describe(g[1]), " ", describe(g[2]), " ", describe(g[3]));
}
inline std::string describe(const std::vector<GroupMatch>& row) {
  std::string text;
  for (std::size_t i = 0; i < row.size(); ++i)
    text += cat("group ", i, ": ", describe(row[i]), "; ");
  return text;
}
inline std::string describe(const std::array<PictureHistograms, 2>&) {
  return "histograms";
}

// Folds a result into one integer, so that the benchmark keeps every result alive.
inline std::uint64_t digest(std::uint64_t v) {
  return v;
}
inline std::uint64_t digest(const BlockMatch& m) {
  return m.sad ^ (std::uint64_t(std::uint32_t(m.dx)) << 20) ^
         (std::uint64_t(std::uint32_t(m.dy)) << 40);
}
inline std::uint64_t digest(const GroupMatch& g) {
  return digest(g[0]) + 3 * digest(g[1]) + 5 * digest(g[2]) + 7 * digest(g[3]);
}
inline std::uint64_t digest(const std::vector<GroupMatch>& row) {
  std::uint64_t d = 0;
  for (const GroupMatch& g : row) d = d * 31 + digest(g);
  return d;
}
inline std::uint64_t digest(const std::array<PictureHistograms, 2>& h) {
  return h[0].global_histogram[0] + h[1].regional_histogram[255];
}

struct KernelTwin {
  const char* name;
  bool (*applies)(const KernelCase&);
  std::string (*compare)(const KernelCase&);  // empty when both twins agree
  std::uint64_t (*vector)(const KernelCase&);
  std::uint64_t (*scalar)(const KernelCase&);
};

template <auto Vector, auto Scalar>
constexpr KernelTwin twin(const char* name, bool (*applies)(const KernelCase&)) {
  return KernelTwin{
      name,
      applies,
      [](const KernelCase& c) -> std::string {
        const auto v = Vector(c);
        const auto s = Scalar(c);
        if (v == s) return {};
        return cat(describe(v), " != scalar ", describe(s));
      },
      [](const KernelCase& c) { return digest(Vector(c)); },
      [](const KernelCase& c) { return digest(Scalar(c)); },
  };
}

inline bool block_fits(const KernelCase& c) {
  return c.width >= 16 && c.height >= 16 && c.x + 16 <= c.width && c.y + 16 <= c.height &&
         c.rx + 16 <= c.width && c.ry + 16 <= c.height;
}
inline bool group_fits(const KernelCase& c) {
  return c.width >= 32 && c.height >= 32 && c.x + 32 <= c.width && c.y + 32 <= c.height;
}
inline bool always(const KernelCase&) {
  return true;
}

// The search areas of a case: a block's reference areas reach 16 pixels further than a group's.
inline SearchArea block_area(const KernelCase& c) {
  return {c.reference, c.current, c.width, c.width - 16, c.height - 16, c.range};
}
inline SearchArea group_area(const KernelCase& c) {
  return {c.reference, c.current, c.width, c.width - 32, c.height - 32, c.range};
}

// Groups of the row at y from x on, 32 pixels apart, as the frame metrics lay them out.
inline std::vector<std::uint64_t> row_positions(const KernelCase& c) {
  std::vector<std::uint64_t> xs;
  for (std::uint64_t x = c.x; x + 32 <= c.width; x += 32) xs.push_back(x);
  return xs;
}

// The row search of the frame metrics with the given rejection stages, and its definition: one
// scalar group search after the other.
template <detail::SearchStages Stages>
std::vector<GroupMatch> fast_group_row(const KernelCase& c) {
  const std::vector<std::uint64_t> xs = row_positions(c);
  std::vector<GroupMatch> row(xs.size());
  detail::search_group_row(group_area(c), xs, c.y, row, nullptr, Stages);
  return row;
}
inline std::vector<GroupMatch> scalar_group_row(const KernelCase& c) {
  std::vector<GroupMatch> row;
  for (const std::uint64_t x : row_positions(c))
    row.push_back(scalar::search_group(group_area(c), x, c.y));
  return row;
}

inline const std::array<KernelTwin, 9>& table() {
  static constexpr std::array<KernelTwin, 9> kTable = {
      twin<[](const KernelCase& c) {
        return std::uint64_t{block_sad(c.reference, c.current, c.width, c.x, c.y, c.rx, c.ry)};
      },
           [](const KernelCase& c) {
             return std::uint64_t{
                 scalar::block_sad(c.reference, c.current, c.width, c.x, c.y, c.rx, c.ry)};
           }>("block_sad", block_fits),
      twin<[](const KernelCase& c) {
        return std::uint64_t{block_deviation(c.current, c.width, c.x, c.y)};
      },
           [](const KernelCase& c) {
             return std::uint64_t{scalar::block_deviation(c.current, c.width, c.x, c.y)};
           }>("block_deviation", block_fits),
      twin<[](const KernelCase& c) { return search_block(block_area(c), c.x, c.y); },
           [](const KernelCase& c) { return scalar::search_block(block_area(c), c.x, c.y); }>(
          "search_block", block_fits),
      twin<[](const KernelCase& c) { return search_group(group_area(c), c.x, c.y); },
           [](const KernelCase& c) { return scalar::search_group(group_area(c), c.x, c.y); }>(
          "search_group", group_fits),
      // The row search of the frame metrics.
      twin<fast_group_row<detail::SearchStages::PartialSad>, scalar_group_row>("search_group_row",
                                                                               group_fits),
      // The same with the exact 8x8 box-sum bound in front of the partial SADs.
      twin<fast_group_row<detail::SearchStages::BoxSums>, scalar_group_row>(
          "search_group_row_box_sums", group_fits),
      twin<[](const KernelCase& c) {
        return abs_diff_sum(c.reference.first(c.length), c.current.first(c.length));
      },
           [](const KernelCase& c) {
             return scalar::abs_diff_sum(c.reference.first(c.length), c.current.first(c.length));
           }>("abs_diff_sum", always),
      twin<[](const KernelCase& c) {
        return std::array<PictureHistograms, 2>{
            build_histograms(c.current, c.width, c.height),
            build_histograms(c.current.first(c.length), c.claimed_width, c.claimed_height)};
      },
           [](const KernelCase& c) {
             return std::array<PictureHistograms, 2>{
                 scalar::build_histograms(c.current, c.width, c.height),
                 scalar::build_histograms(c.current.first(c.length), c.claimed_width,
                                          c.claimed_height)};
           }>("build_histograms", always),
      twin<[](const KernelCase& c) { return histogram_intersection(c.counts_a, c.counts_b); },
           [](const KernelCase& c) {
             return scalar::histogram_intersection(c.counts_a, c.counts_b);
           }>("histogram_intersection", always),
  };
  return kTable;
}

// Every applicable twin on `c`: empty when all agree, else the first disagreement.
inline std::string compare_all(const KernelCase& c) {
  for (const KernelTwin& t : table()) {
    if (!t.applies(c)) continue;
    if (std::string fault = t.compare(c); !fault.empty()) {
      return cat(t.name, " on ", c.width, "x", c.height, " at (", c.x, ",", c.y, ") ref (", c.rx,
                 ",", c.ry, ") R ", c.range, " n ", c.length, ": ", fault);
    }
  }
  return {};
}

// The seed of the random inputs: TARNVEL_TEST_SEED when set, else `fallback`.
inline std::uint32_t test_seed(std::uint32_t fallback = 20261218) {
  const char* text = std::getenv("TARNVEL_TEST_SEED");
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

}  // namespace tarnvel::kernel_table
