/*
 * Prints where and what went wrong to stderr, then aborts, so control never returns.
 */
#include "simd_metrics/index_check.h"

#include <cstdio>
#include <cstdlib>

namespace tarnvel::detail {

void programming_error(const char* where, const char* what) {
  std::fprintf(stderr, "tarnvel: %s: %s\n", where, what);
  std::abort();
}

}  // namespace tarnvel::detail
