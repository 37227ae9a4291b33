#pragma once

#include <functional>

#include "common/errors.h"
#include "decoder/media_input.h"
#include "decoder/packet_refusals.h"
#include "decoder/run_interrupt.h"

namespace tarnvel {

// Receives each decoded frame in decoder output order; an error stops the decoding.
using FrameHandler = std::function<Status(AVFrame& frame)>;

// Reads every packet of the chosen video stream, feeds the decoder, flushes it at the end of
// the input, and hands every decoded frame, received into `frame`, to `handle` before the next
// one is asked for. Packets of other streams are dropped unread. Stops at the first failure, or
// when `interrupt` (which may be null) asks for a stop between frames. A decoder refusal that
// `refusals` passes over is counted there and the decoding goes on: after a refused send with
// the next packet (the refused one was consumed), after a refused receive with the next
// receive. Without `refusals` every refusal is a failure.
Status decode_frames(MediaInput& media, AVFrame& frame, RunInterrupt* interrupt,
                     const FrameHandler& handle, PacketRefusals* refusals = nullptr);

}  // namespace tarnvel
