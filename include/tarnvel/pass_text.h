#pragma once

#include <string>
#include <vector>

namespace tarnvel {

// The letter of one frame in the two-pass text: 'i' for a keyframe, 'p' for any other.
constexpr char decision_letter(bool keyframe) {
  return keyframe ? 'i' : 'p';
}

// The XviD two-pass statistics text for the detector's raw per-frame decisions: two header
// lines, an empty line, then "i" or "p" per frame (the first frame is always "i").
std::string build_pass_text(const std::vector<bool>& keyframe_flags);

}  // namespace tarnvel
