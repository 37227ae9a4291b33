#pragma once

#include <cstdint>
#include <functional>

#include "common/errors.h"
#include "common/picture.h"
#include "decoder/media_input.h"
#include "decoder/run_interrupt.h"

namespace tarnvel {

// Receives each analysis picture in decoder output order, with the best-effort timestamp of
// its frame. The handler may take the picture's storage by swapping it for other storage (the
// detector keeps each picture as its next reference); the next picture is written into
// whatever storage `picture` holds when the handler returns.
using PictureHandler = std::function<Status(LumaFrame& picture, std::int64_t timestamp)>;

// Decodes the chosen stream of `media` and turns every frame into an analysis picture: moved
// out of hardware memory where needed, its luma plane taken directly or through a GRAY8
// conversion, and reduced to at most 160 x 96 unless `native_res`. Everything the decoding
// used, `media` included, is released before this returns.
Status decode_luma_pictures(MediaInput media, bool native_res, RunInterrupt* interrupt,
                            const PictureHandler& handle);

}  // namespace tarnvel
