#pragma once

// The SSE2 helpers the vector kernels share: loads and stores of 16 and 8 bytes, the sum of a
// psadbw result, and the hints that keep hot values in registers and the next bytes in cache.

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace tarnvel::detail {

inline __m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load8(const std::uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load_aligned(const std::uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Adds the two 64-bit halves of a psadbw accumulator (each far below 2^32 here).
inline std::uint32_t horizontal_sum(__m128i v) {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)) +
         static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

// The two 64-bit psadbw lanes of `low_pair` as the 32-bit lanes 0, 1 of one vector, and those of
// `high_pair` as its lanes 2, 3.
inline __m128i lanes_of(__m128i low_pair, __m128i high_pair) {
  const __m128i a = _mm_shuffle_epi32(low_pair, _MM_SHUFFLE(3, 3, 2, 0));
  const __m128i b = _mm_shuffle_epi32(high_pair, _MM_SHUFFLE(3, 3, 2, 0));
  return _mm_unpacklo_epi64(a, b);
}

// Makes the compiler forget what it knows of `p`'s value, so that a pointer walking down the
// rows is advanced by one addition per row instead of being replaced by a row address per row
// computed ahead, more than the registers hold.
template <class T>
inline void keep_in_register(T*& p) {
#if defined(__GNUC__)
  __asm__("" : "+r"(p));
#else
  (void)p;
#endif
}
// The same for a running sum: it is added to row by row, where the compiler would otherwise
// compute every row's SAD first and spill them to add them up as a tree.
inline void keep_in_register(__m128i& v) {
#if defined(__GNUC__)
  __asm__("" : "+x"(v));
#else
  (void)v;
#endif
}

// Asks for the cache lines of bytes p .. p + size - 1 (size >= 1), all inside the picture.
inline void prefetch_span(const std::uint8_t* p, std::size_t size) {
  const auto first = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{63};
  const auto last = reinterpret_cast<std::uintptr_t>(p + size - 1) & ~std::uintptr_t{63};
  for (std::uintptr_t line = first; line <= last; line += 64)
    _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
}

}  // namespace tarnvel::detail
