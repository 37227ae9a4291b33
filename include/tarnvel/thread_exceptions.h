#pragma once

namespace tarnvel {

// Gives the calling thread its C++ runtime exception state now, while that can still fail
// gracefully. Where the runtime library is not part of the program's start-up (a module that
// an interpreter loads), glibc allocates this state on the thread's first throw, and ends the
// process when that allocation fails ("cannot allocate memory for thread-local data"), which
// is just when std::bad_alloc is thrown. False, with the state left alone, when memory is
// short already: the caller then fails as out of memory before anything of its own throws.
// Cheap once a thread has its state.
bool prepare_thread_for_exceptions() noexcept;

}  // namespace tarnvel
