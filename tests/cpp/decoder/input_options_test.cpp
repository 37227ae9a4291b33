// The options and names a run opens its input with when the wait for data is bounded.

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/dict.h>
}

#include "decoder/input_options.h"

namespace tarnvel {
namespace {

TEST(InputOptions, RtpGetsItsTimeoutInTheQueryUnlessItHasOne) {
  struct Case {
    const char* input;
    const char* opened;
  };
  const Case cases[] = {
      {"rtp://127.0.0.1:5004", "rtp://127.0.0.1:5004?timeout=500000"},
      {"rtp://127.0.0.1:5004?localrtpport=6000",
       "rtp://127.0.0.1:5004?localrtpport=6000&timeout=500000"},
      {"rtp://127.0.0.1:5004?timeout=7", "rtp://127.0.0.1:5004?timeout=7"},
      {"rtp://127.0.0.1:5004?ttl=3&timeout", "rtp://127.0.0.1:5004?ttl=3&timeout"},
      {"rtp://127.0.0.1:5004?read_timeout=1",
       "rtp://127.0.0.1:5004?read_timeout=1&timeout=500000"},
      // Only the protocol named rtp, found as the library finds it: the prefix before a colon.
      {"rtpx://127.0.0.1:5004", "rtpx://127.0.0.1:5004"},
      {"RTP://127.0.0.1:5004", "RTP://127.0.0.1:5004"},
      {"udp://127.0.0.1:5004", "udp://127.0.0.1:5004"},
      {"clip.rtp", "clip.rtp"},
      {"rtp", "rtp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_with_read_timeout(c.input, 0.5), c.opened) << c.input;
  }
}

std::string option(const DictionaryPtr& options, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(options.get(), key, nullptr, 0);
  return entry != nullptr ? entry->value : "(none)";
}

// Each option means what that protocol or demuxer means by it: a bound on every wait for data,
// never something else (rtsp's listen_timeout would make a client a listener, rtmp's timeout is
// the wait for a connection).
TEST(InputOptions, ProtocolsWithTimeoutsOfTheirOwnGetThemBesideTheReadTimeout) {
  struct Case {
    const char* input;
    double seconds;
    const char* rw_timeout;
    const char* timeout;
    const char* listen_timeout;
  };
  const Case cases[] = {
      {"udp://127.0.0.1:5004", 0.5, "500000", "500000", "(none)"},
      {"udp://127.0.0.1:5004", 1e6, "1000000000000", "2147483647", "(none)"},  // an int
      // tcp's listen_timeout is an int of milliseconds; a wait under one is still a wait
      {"tcp://127.0.0.1:5004?listen=1", 2.5, "2500000", "(none)", "2500"},
      {"tcp://127.0.0.1:5004?listen=1", 1e9, "1000000000000000", "(none)", "2147483647"},
      {"tcp://127.0.0.1:5004", 0.0001, "100", "(none)", "1"},
      // the rtp demuxer's is a duration, the wait for each packet on its sockets
      {"rtp://127.0.0.1:5004", 0.5, "500000", "(none)", "0.500000"},
      {"rtp://127.0.0.1:5004", 12.25, "12250000", "(none)", "12.250000"},
      {"http://127.0.0.1/live.ts", 2.5, "2500000", "(none)", "(none)"},
      {"rtsp://127.0.0.1/live", 2.5, "2500000", "(none)", "(none)"},
      {"rtmp://127.0.0.1/live", 2.5, "2500000", "(none)", "(none)"},
      {"clip.mkv", 0.25, "250000", "(none)", "(none)"},
  };
  for (const Case& c : cases) {
    DictionaryPtr options;
    ASSERT_EQ(add_read_timeout(options, c.input, c.seconds), 0);
    EXPECT_EQ(option(options, "rw_timeout"), c.rw_timeout) << c.input;
    EXPECT_EQ(option(options, "timeout"), c.timeout) << c.input;
    EXPECT_EQ(option(options, "listen_timeout"), c.listen_timeout) << c.input;
  }
}

}  // namespace
}  // namespace tarnvel
