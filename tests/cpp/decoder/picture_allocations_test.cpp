// Under an address-space bound a decoder's logged errors are a trace of memory running out that
// nothing else shows: each run learns whether its own decoder logged one. Noting them replaces
// the media library's log callback, so it happens only in a process with a bound; these tests
// give one to a forked child.

#include <gtest/gtest.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "decoder/ffmpeg_owners.h"
#include "decoder/picture_allocations.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tarnvel {
namespace {

// Whether a run notes an error its decoder logs.
bool an_error_is_noted() {
  CodecContextPtr decoder(avcodec_alloc_context3(nullptr));
  if (!decoder) return true;
  PictureAllocations run;
  run.watch(*decoder);
  av_log(decoder.get(), AV_LOG_ERROR, "a decoder's error\n");
  return run.decoder_logged_error();
}

#if defined(__linux__)

// Something that logs through the media library and is not a codec context.
struct OtherContext {
  const AVClass* av_class;
};
const AVClass kOtherClass = [] {
  AVClass other{};
  other.class_name = "other";
  other.item_name = av_default_item_name;
  other.version = LIBAVUTIL_VERSION_INT;
  return other;
}();

constexpr int kNoUnboundedChild = 102;

// Runs `body` in a forked child, with an address-space bound far above anything it uses when
// `bounded`, else with none; the child's exit status is the body's, 0 for all well.
template <class Body>
int in_child(bool bounded, Body body) {
  const pid_t child = fork();
  if (child == 0) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
    limit.rlim_cur = bounded ? std::min(limit.rlim_max, rlim_t{1} << 60) : limit.rlim_max;
    if (!bounded && limit.rlim_cur != RLIM_INFINITY) _exit(kNoUnboundedChild);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
    _exit(body());
  }
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two runs at once, each with its decoder; a frame thread logs through a copy of its run's
// decoder, which keeps the opaque.
TEST(PictureAllocations, UnderABoundARunSeesTheErrorsItsOwnDecoderLogs) {
  EXPECT_EQ(in_child(true, [] {
              CodecContextPtr first(avcodec_alloc_context3(nullptr));
              CodecContextPtr second(avcodec_alloc_context3(nullptr));
              CodecContextPtr copy_of_first(avcodec_alloc_context3(nullptr));
              CodecContextPtr unwatched(avcodec_alloc_context3(nullptr));
              if (!first || !second || !copy_of_first || !unwatched) return 101;
              PictureAllocations first_run, second_run;
              first_run.watch(*first);
              second_run.watch(*second);
              copy_of_first->opaque = first->opaque;
              OtherContext other{&kOtherClass};
              av_log(first.get(), AV_LOG_WARNING, "a warning is no error\n");
              av_log(&other, AV_LOG_ERROR, "an error, not a decoder's\n");
              av_log(unwatched.get(), AV_LOG_ERROR, "an error of a decoder no run watches\n");
              if (first_run.decoder_logged_error() || second_run.decoder_logged_error()) return 1;
              av_log(copy_of_first.get(), AV_LOG_ERROR, "a frame thread's error\n");
              if (!first_run.decoder_logged_error()) return 2;
              if (second_run.decoder_logged_error()) return 3;
              av_log(second.get(), AV_LOG_FATAL, "a worse one\n");
              return second_run.decoder_logged_error() ? 0 : 4;
            }),
            0);
}

TEST(PictureAllocations, WithoutABoundNoErrorIsCounted) {
  const int status = in_child(false, [] { return an_error_is_noted() ? 1 : 0; });
  if (status == kNoUnboundedChild) GTEST_SKIP() << "this process's address space has a hard bound";
  EXPECT_EQ(status, 0);
}

#else
// Only Linux has the bound to judge by, so nothing is ever noted elsewhere.
TEST(PictureAllocations, WithoutABoundNoErrorIsCounted) { EXPECT_FALSE(an_error_is_noted()); }
#endif

}  // namespace
}  // namespace tarnvel
