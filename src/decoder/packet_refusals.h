#pragma once

#include <cstdint>

namespace tarnvel {

// A run that tolerates damage gives up after this many refusals in a row with no frame
// delivered between them. The count allows for a stream cut inside a long group of pictures
// (every packet up to the next keyframe is refused; 1000 is 40 s at 25 frames per second),
// while input that is damaged throughout still fails after a bounded amount of work.
inline constexpr std::uint64_t kMaxConsecutiveRefusals = 1000;

// The packets a decoder refused as invalid data. A strict run (the module's) lets no refusal
// pass, so the first one ends it; a tolerant run (the tool's default) counts each one and goes
// on, since a partial download or a capture that starts mid-stream decodes again from the next
// keyframe. With frame threads the decoder reports a packet's refusal on a later send or
// receive, so both kinds of call are judged alike.
class PacketRefusals {
 public:
  explicit PacketRefusals(bool tolerated = false) : tolerated_(tolerated) {}

  // Whether a decoder call that returned `code` may be passed over: a tolerated invalid-data
  // refusal below the consecutive limit. Such a refusal is counted, and `failure`, the message
  // the call fails with, is kept for unfinished() when it is the first.
  bool pass_over(int code, const char* failure);

  // A frame came out of the decoder: the refusals before it were damage it got past.
  void frame_delivered() {
    consecutive_ = 0;
    delivered_ = true;
  }

  // At the end of the input: when refusals were passed over and not one frame came out, the
  // input has nothing the decoder could use, and the run fails as a strict one would have, with
  // the message of the first refused call. Null otherwise.
  const char* unfinished() const { return delivered_ ? nullptr : first_failure_; }

  // Every refusal passed over in the run.
  std::uint64_t count() const { return total_; }

 private:
  bool tolerated_;
  std::uint64_t consecutive_ = 0;
  std::uint64_t total_ = 0;
  bool delivered_ = false;
  const char* first_failure_ = nullptr;
};

}  // namespace tarnvel
