/*
 * Decides which decoder refusals a run survives: 999 in a row pass, while the 1000th returns false
 * and stays uncounted.
 */
#include "decoder/packet_refusals.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tarnvel {

bool PacketRefusals::pass_over(int code, const char* failure) {
  if (!tolerated_ || code != AVERROR_INVALIDDATA) return false;
  if (consecutive_ + 1 >= kMaxConsecutiveRefusals) return false;
  ++consecutive_;
  ++total_;
  if (first_failure_ == nullptr) first_failure_ = failure;
  return true;
}

}  // namespace tarnvel
