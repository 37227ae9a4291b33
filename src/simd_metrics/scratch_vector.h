#pragma once

// Vectors for scratch that threads write at the same time, each its own: the storage of one
// lies well apart from any other's, so that no two threads' writes ever land near each other.

#include <cstddef>
#include <new>
#include <vector>

namespace tarnvel::detail {

// Storage starts on a line pair of its own (processors that fetch lines in adjacent pairs treat
// a pair as one) ...
inline constexpr std::size_t kScratchAlignment = 128;
// ... and is followed by this much that is never touched, so it stays virtual. Measured on the
// worker pool at 1080p: with the slots' buffers side by side, each thread's search ran a quarter
// slower (the prefetchers running on into the neighbour's buffer while its owner writes it are
// the likely cause); 16 KiB apart recovered half of that, 64 KiB all of it.
inline constexpr std::size_t kScratchSpacing = 64 * 1024;

template <class T>
struct ScratchAllocator {
  using value_type = T;

  ScratchAllocator() = default;
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > (std::size_t(-1) - kScratchSpacing) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(
        ::operator new(n * sizeof(T) + kScratchSpacing, std::align_val_t{kScratchAlignment}));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{kScratchAlignment}); }

  template <class U>
  bool operator==(const ScratchAllocator<U>&) const {
    return true;
  }
};

template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

}  // namespace tarnvel::detail
