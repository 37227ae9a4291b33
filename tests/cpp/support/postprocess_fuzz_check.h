#pragma once

// One fuzz case for the cut post-processing: a record list built from arbitrary bytes, with
// values concentrated around the thresholds the selection compares against (and NaN, infinities
// and out-of-range values among them). The result must be ascending, free of repeats, start
// with 0, hold only frame numbers of the records, and be the same on a second call.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "detector/frame_record.h"
#include "postprocess/postprocess.h"
#include "support/fuzz_input.h"

namespace tarnvel::fuzz {

namespace postprocess_check_detail {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Low byte values pick one of these; the rest spread evenly over [0, top].
inline double pick(std::uint8_t byte, std::span<const double> specials, double top) {
  if (byte < specials.size()) return specials[byte];
  return top * (byte - specials.size()) / (255.0 - specials.size());
}

inline double motion_score(std::uint8_t byte) {
  static constexpr double kSpecials[] = {0.0,   69.0,  70.0, 79.0,  80.0, 89.0, 90.0, 119.0,
                                         120.0, 121.0, kInf, -kInf, kNaN, -1.0, 1e300};
  return pick(byte, kSpecials, 400.0);
}

inline double difference(std::uint8_t byte) {
  static constexpr double kSpecials[] = {0.0, 0.05, 0.08, 0.0801, 0.1, 0.18, 0.2,   0.22,
                                         0.3, 1.0,  kNaN, -0.1,   1.5, kInf, -kInf, 0.0799};
  return pick(byte, kSpecials, 1.0);
}

}  // namespace postprocess_check_detail

inline std::vector<FrameRecord> records_from_bytes(std::span<const std::uint8_t> data) {
  using namespace postprocess_check_detail;
  FuzzInput in(data);
  std::vector<FrameRecord> records;
  std::uint64_t frame = 0;
  // Five bytes per record. Frame numbers grow by one as the detector writes them, with an
  // occasional jump so that distances are not always positions.
  while (in.remaining() >= 5 && records.size() < 4096) {
    const std::uint8_t control = in.u8();
    frame += 1 + ((control & 0xf0) == 0xf0 ? (control & 0x0f) * 7 : 0);
    FrameRecord r;
    r.frame = frame;
    r.decision = (control & 1) != 0;
    r.motion_score = motion_score(in.u8());
    r.global_hist_diff = difference(in.u8());
    r.regional_hist_diff = difference(in.u8());
    r.median_region_diff = difference(in.u8());
    records.push_back(r);
  }
  return records;
}

// Empty when every invariant holds; otherwise a description of the first violation.
inline std::string check_postprocess(std::span<const std::uint8_t> data) {
  const auto records = records_from_bytes(data);
  const auto cuts = select_keyframes(records);
  if (cuts.empty()) return cat(records.size(), " records: empty cut list");
  if (cuts.front() != 0) {
    return cat(records.size(), " records: first cut is ", cuts.front(), ", not 0");
  }
  std::unordered_set<std::uint64_t> frames;
  for (const auto& r : records) frames.insert(r.frame);
  for (std::size_t i = 1; i < cuts.size(); ++i) {
    if (cuts[i] <= cuts[i - 1]) {
      return cat(records.size(), " records: cuts not strictly ascending at ", i, ": ", cuts[i - 1],
                 " then ", cuts[i]);
    }
    if (!frames.contains(cuts[i])) {
      return cat(records.size(), " records: cut ", cuts[i], " is no record's frame");
    }
  }
  if (select_keyframes(records) != cuts) {
    return cat(records.size(), " records: a second call gave another list");
  }
  return {};
}

}  // namespace tarnvel::fuzz
