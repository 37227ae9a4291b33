// decode_only INPUT: decodes the best video stream with the decoder's own opening, reading and
// draining (the code a detection run uses, so the two cannot drift apart) and does nothing with
// the frames. The end-to-end benchmark measures detection against this. Prints "frames N" at
// the end.

#include <cstdio>
#include <string>

#include "decoder/ffmpeg_owners.h"
#include "decoder/frame_loop.h"
#include "decoder/media_input.h"
#include "tarnvel/media_log.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "decode_only: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnvel;
  if (argc != 2) return fail("usage: decode_only INPUT");
  const QuietMediaLog quiet_media_log;

  Result<MediaInput> media = open_media(make_detection_settings(argv[1], {}, false));
  if (!media) return fail(media.error().message());
  FramePtr frame = make_frame();
  if (!frame) return fail("failed to allocate decoder frame");

  unsigned long long frames = 0;
  const Status decoded = decode_frames(*media, *frame, nullptr, [&frames](AVFrame&) -> Status {
    ++frames;
    return {};
  });
  if (!decoded) return fail(decoded.error().message());
  std::printf("frames %llu\n", frames);
  return 0;
}
