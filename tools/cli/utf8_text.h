#pragma once

#include <cstddef>
#include <string_view>

namespace tarnvel::cli {

// The length of the well-formed UTF-8 sequence that starts `text`, 0 when there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF. The terminal's escaping and the
// thumbnail page's replacement characters both judge text by it.
std::size_t utf8_sequence_length(std::string_view text);

}  // namespace tarnvel::cli
