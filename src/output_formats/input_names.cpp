/*
 * Reduces a path or URL to what follows its last slash or backslash, possibly nothing.
 */
#include "output_formats/input_names.h"

namespace tarnvel {

std::string_view input_last_component(std::string_view input) {
  std::string_view name = input;
  // Cut before the slash search, or a query like ?p=x/y would yield "y".
  if (name.find("://") != std::string_view::npos) name = name.substr(0, name.find_first_of("?#"));
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return name;
}

}  // namespace tarnvel
