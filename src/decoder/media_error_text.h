#pragma once

#include <string>

#include "common/errors.h"

namespace tarnvel {

// FFmpeg's description of the code the outermost error wraps ("No such file or directory"), or
// nothing when it wraps no code or the library has no words for it.
std::string media_error_text(const Error& error);

// Whether the media library failed for want of memory somewhere along the chain of causes.
bool is_out_of_memory(const Error& error);

}  // namespace tarnvel
