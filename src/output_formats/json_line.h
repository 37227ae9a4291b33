#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarnvel {

// `object` on one line, ended by a line feed. Paths are bytes, not necessarily UTF-8: what
// cannot be encoded is replaced instead of failing.
inline std::string json_line(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace tarnvel
