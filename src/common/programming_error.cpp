/*
 * Writes one line to standard error, then aborts without running destructors or exit handlers.
 */
#include "common/programming_error.h"

#include <cstdio>
#include <cstdlib>

namespace tarnvel {

void programming_error(const char* where, const char* what) {
  std::fprintf(stderr, "tarnvel: %s: %s\n", where, what);
  std::abort();
}

}  // namespace tarnvel
