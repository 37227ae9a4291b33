#pragma once

// How a run's input is opened when the tool bounds the wait for data (--timeout): the options
// handed to the demuxer and the name it is opened under.

#include <string>

#include "decoder/ffmpeg_owners.h"

namespace tarnvel {

// Most network protocols fail a read that waits longer than their rw_timeout (microseconds).
// Some keep a timeout of their own instead: udp (its receiver thread sets rw_timeout from its
// own `timeout`, microseconds), a tcp listener (tcp://...?listen=1 waits for its connection as
// long as its `listen_timeout`, milliseconds, says), and rtp, whose demuxer reads the sockets
// itself and waits for each packet as long as its `listen_timeout` (a duration, 10 s unless set
// in FFmpeg 8) says, while it opens the protocol with no options, so that the protocol's
// `timeout` can only be given in the name's query. Adds rw_timeout to `options`, and each of
// these where it is the input's own; returns the library's error code, or 0.
int add_read_timeout(DictionaryPtr& options, const std::string& input, double seconds);

// The name the demuxer is given for `input`: `input` itself, except an rtp:// name without a
// timeout of its own, which gets one in its query.
std::string name_with_read_timeout(const std::string& input, double seconds);

}  // namespace tarnvel
