#pragma once

#include <string_view>

namespace tarnvel {

// The last component of `input`, a path or a URL: what names the media. A URL's query or
// fragment says nothing about the media's name and is dropped; in a path "?" and "#" are
// letters. Empty for a path that ends in a separator.
std::string_view input_last_component(std::string_view input);

}  // namespace tarnvel
