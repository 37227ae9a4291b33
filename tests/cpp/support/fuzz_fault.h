#pragma once

#include <string>

#include "common/programming_error.h"

namespace tarnvel::fuzz {

// A check that found a fault stops the process, which is how libFuzzer records a finding; the
// line names the kind of fault (scripts/fuzz.sh looks for it) and the fault itself.
inline void stop_on_fault(const char* kind, const std::string& fault) {
  if (!fault.empty()) programming_error(kind, fault.c_str());
}

}  // namespace tarnvel::fuzz
