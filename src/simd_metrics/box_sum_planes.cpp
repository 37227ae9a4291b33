// Eight boxes of a phase at a time, slid down the rectangle: psadbw against zero adds bytes
// q .. q + 7 of a row into its low lane and q + 8 .. q + 15 into its high lane, so four loads
// give the row sums of 8 boxes 8 pixels apart, and a box row is the one above plus the row
// entering minus the row leaving. The last 8 row sums are kept in a ring, so that every row
// is summed once per phase, and a column of 64 bytes serves all eight phases from the cache
// before the next is asked for. The boxes near the right end, where 64 bytes would reach past
// the rectangle, are summed one at a time the same way.

#include "simd_metrics/box_sum_planes.h"

#include "simd_metrics/sse2.h"

namespace tarnvel::detail {
namespace {

std::size_t round_up(std::size_t v, std::size_t m) {
  return (v + m - 1) / m * m;
}

// The row sums of the 8 boxes at p, p + 8, ..., p + 56 of one row (each fits 16 bits).
inline __m128i row_sums(const std::uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s0 = _mm_sad_epu8(load16(p), zero), s1 = _mm_sad_epu8(load16(p + 16), zero);
  const __m128i s2 = _mm_sad_epu8(load16(p + 32), zero), s3 = _mm_sad_epu8(load16(p + 48), zero);
  // The lanes above each sum are 0: two signed packs gather them.
  return _mm_packs_epi32(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
}

// Where the boxes of one phase are written: `out` is the plane of the first box of the column,
// `pitch` the distance of its rows; `rows` box rows from the column's bytes at `column`.
struct BoxColumn {
  const std::uint8_t* column;
  std::size_t stride;
  std::uint16_t* out;
  std::size_t pitch;
  std::size_t rows;
};

// Eight boxes side by side, slid down the column; the ring's slots are constants, eight rows at a
// time, so that it stays in registers.
void slide_eight_boxes(const BoxColumn c) {
  __m128i ring[8];
  __m128i sum = _mm_setzero_si128();
  for (std::size_t y = 0; y < 8; ++y) {
    ring[y] = row_sums(c.column + y * c.stride);
    sum = _mm_add_epi16(sum, ring[y]);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(c.out), sum);
  // Row y drops ring[(y - 1) % 8].
  const auto step = [&](std::size_t y, std::size_t slot) {
    const __m128i entering = row_sums(c.column + (y + 7) * c.stride);
    sum = _mm_sub_epi16(_mm_add_epi16(sum, entering), ring[slot]);
    ring[slot] = entering;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.out + y * c.pitch), sum);
  };
  std::size_t y = 1;
  for (; y + 8 <= c.rows; y += 8) {
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) step(y + j, j);
  }
  for (; y < c.rows; ++y) step(y, (y - 1) & 7);
}

// One box slid down the column, in scalar sums.
void slide_one_box(const BoxColumn c) {
  const __m128i zero = _mm_setzero_si128();
  const auto row_sum = [&](std::size_t y) {
    return static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_sad_epu8(load8(c.column + y * c.stride), zero)));
  };
  std::uint32_t sum = 0;
  for (std::size_t y = 0; y < 8; ++y) sum += row_sum(y);
  c.out[0] = static_cast<std::uint16_t>(sum);
  for (std::size_t y = 1; y < c.rows; ++y) {
    sum = sum + row_sum(y + 7) - row_sum(y - 1);
    c.out[y * c.pitch] = static_cast<std::uint16_t>(sum);
  }
}

// Phase p holds the boxes at columns p, p + 8, ... of a rectangle `width` pixels wide.
std::size_t pitch_for(std::size_t width) {
  return round_up(width / 8 + 1, 8) + 8;
}

// The sums of a rectangle: eight phases of height - 7 rows. Grows with width and height.
std::size_t sums_for(std::size_t width, std::size_t height) {
  return 8 * (height - 7) * pitch_for(width);
}

}  // namespace

void BoxSumPlanes::reserve(std::size_t width, std::size_t height) {
  if (sums_.size() < sums_for(width, height)) sums_.resize(sums_for(width, height));
}

void BoxSumPlanes::build(const std::uint8_t* origin, std::size_t stride, std::int64_t x_lo,
                         std::int64_t y_lo, std::size_t width, std::size_t height) {
  x_lo_ = x_lo;
  y_lo_ = y_lo;
  rows_ = height - 7;
  pitch_ = pitch_for(width);
  // Locals, since the vector stores below may alias any member.
  const std::size_t pitch = pitch_, rows = rows_;
  reserve(width, height);
  std::uint16_t* const sums = sums_.data();
  const auto column = [&](std::size_t p, std::size_t k) {
    return BoxColumn{origin + p + 8 * k, stride, sums + p * rows * pitch + k, pitch, rows};
  };

  const std::size_t boxes = width - 7;  // box columns 0 .. width - 8
  // Phase p, boxes k .. k + 7: bytes p + 8k .. p + 8k + 63 of every row must lie in the rectangle.
  std::size_t vectors[8] = {};
  for (std::size_t p = 0; p < 8 && p < boxes; ++p) {
    const std::size_t count = (boxes - p + 7) / 8;  // boxes of this phase
    while (vectors[p] + 8 <= count && p + 8 * vectors[p] + 64 <= width) vectors[p] += 8;
  }
  for (std::size_t k = 0; k < vectors[0]; k += 8) {
    if (k + 8 < vectors[0]) {
      for (std::size_t y = 0; y < height; ++y) prefetch_span(origin + y * stride + 8 * k + 64, 64);
    }
    for (std::size_t p = 0; p < 8 && k < vectors[p]; ++p) slide_eight_boxes(column(p, k));
  }
  for (std::size_t p = 0; p < 8 && p < boxes; ++p) {
    const std::size_t count = (boxes - p + 7) / 8;
    for (std::size_t k = vectors[p]; k < count; ++k) slide_one_box(column(p, k));
  }
}

}  // namespace tarnvel::detail
