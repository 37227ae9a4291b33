#pragma once

// ForcedUnwind: the exception type with which the C library ends a thread by unwinding its
// stack (pthread_exit, pthread_cancel). The interpreter ends a thread that tries to take its
// lock back while it shuts down that way, before Python 3.14. Such an unwind must pass: a
// handler that catches it has to throw it again, or the process aborts.
//
// Where threads end without unwinding, ForcedUnwind is a type nothing throws, so the handlers
// that name it are dead code there.

#if defined(__GLIBCXX__) && defined(__linux__)
#include <cxxabi.h>
#endif

namespace tarnvel::python {

#if defined(__GLIBCXX__) && defined(__linux__)
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};
#endif

}  // namespace tarnvel::python
