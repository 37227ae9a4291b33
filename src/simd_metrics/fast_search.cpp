// Exact displacement search with early rejection (SSE2).
//
// Lower bounds of a block's SAD. Split a 16x16 block pair into cells of k x k pixels (k = 2 or
// 4, n = 256 / k^2 cells) with pixel sums a (current) and b (reference). By the triangle
// inequality the SAD is at least sum |a - b| over the cells. With floored cell means
// A = floor(a / k^2) and B = floor(b / k^2), a = k^2 A + e and b = k^2 B + f with e, f in
// [0, k^2 - 1], so |a - b| >= k^2 |A - B| - (k^2 - 1). Hence
//   SAD >= 4 * SAD(2x2 means) - 3 * 64    and    SAD >= 16 * SAD(4x4 means) - 15 * 16.
// The partial SAD of the first rows is a lower bound too. The mean planes of the reference are
// kept for every column phase (2 for the 2x2 means, 4 for the 4x4 means; candidates move by one
// pixel) and every row, so that the means a candidate pairs with the current block's lie in
// consecutive bytes and psadbw sums them: 16 psadbw give the 2x2 bounds of all four blocks of
// a group, 4 psadbw their 4x4 bounds, against 256 for the four full SADs. On real footage the
// slack of 192 (240) per block leaves most candidates standing, so these stages run only when
// asked for (SearchStages::MeanBounds); the partial SADs after the probe run always.
//
// The box bound (SearchStages::BoxSums, groups only) drops the slack: with exact 8x8 sums the
// four cells of a block give SAD >= sum |a - b| with no rounding term. The sums are u16 (at most
// 16320) and |a - b| is psubusw both ways joined by por; the reference's sums are kept for the 8
// column phases, so one 8-byte load gives a box row of both blocks side by side. Once a
// candidate passes, the four blocks read their SADs in step, 8 rows at a time (a pair of blocks
// side by side only while either of them passes), and are tested together; after the upper 8 rows
// the bound is SAD(rows 0-7) + the box bound of rows 8-15, again a lower bound, since the SAD is
// the sum of its two halves and the lower half is at least its boxes' |a - b|. Every bound meets
// the same rule below: any L <= SAD serves.
//
// The rejection rule. The result of a block is the first candidate in scan order with the least
// SAD. Before the scan the SAD P of one candidate p of the window, the probe, is measured: the
// zero displacement (always inside a non-empty window) or, when it lies in the window and
// matches better, the displacement the group to the left chose for the same block. `best` is
// the least SAD kept so far (strictly smaller rule, from 4294967295). A candidate c with a lower
// bound L is dropped when
//   c comes before p:   L >= min(best, P + 1), i.e. L > P or L >= best;
//   c is p or after p:  L >= best (best <= P from p on, p being offered with its exact SAD).
// Invariant: after the candidates up to c, the kept best equals the true running best (the
// scan without any rejection) when the true one is <= P; otherwise both exceed P. It holds at
// the start (both 4294967295 > P) and is kept by every step:
//   - a candidate measured in full is offered to both alike; if its SAD is <= P both take it,
//     otherwise both stay or become > P;
//   - dropped with L >= best: its SAD is no better than the kept best, so when the two bests
//     are equal neither changes, and when both exceed P the true one can only move to a value
//     >= best > P;
//   - dropped with L > P: its SAD exceeds P, so a true best <= P does not change, and a true
//     best > P stays > P.
// At p both are offered P: if they were equal they stay equal, if both exceeded P both become
// (P, p). From p on they are equal and every rejection has SAD >= best, which the strictly-
// smaller rule would not take either. So the result is that of the full scan, ties included:
// the bound L > P (not L >= P) before p keeps an earlier candidate that ties with p.

#include "simd_metrics/fast_search.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "simd_metrics/index_check.h"
#include "simd_metrics/search_window.h"

namespace tarnvel::detail {

SearchStats& SearchStats::operator+=(const SearchStats& o) {
  pairs += o.pairs;
  probes += o.probes;
  box_rejected += o.box_rejected;
  quarter_rejected += o.quarter_rejected;
  half_rejected += o.half_rejected;
  partial_rejected += o.partial_rejected;
  completed += o.completed;
  rows_read += o.rows_read;
  return *this;
}

namespace {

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

// The two 64-bit psadbw lanes as the 32-bit lanes 0, 1 (from `upper`: 2, 3) of one vector.
inline __m128i lanes_of(__m128i upper_pair_low, __m128i upper_pair_high) {
  const __m128i a = _mm_shuffle_epi32(upper_pair_low, _MM_SHUFFLE(3, 3, 2, 0));
  const __m128i b = _mm_shuffle_epi32(upper_pair_high, _MM_SHUFFLE(3, 3, 2, 0));
  return _mm_unpacklo_epi64(a, b);
}

constexpr std::int64_t kMaxCoordinate = std::int64_t{1} << 30;

// Floored 2x2 and 4x4 means at every pixel of a reference rectangle whose cell fits in it,
// stored by column phase: half(x, y)[i] is the 2x2 mean at (x + 2i, y), quarter(x, y)[i] the
// 4x4 mean at (x + 4i, y). Rows are padded so that 16 bytes can be read from any valid cell.
class MeanPlanes {
 public:
  // `origin` points at the rectangle's top-left pixel (x_lo, y_lo) of a picture with `stride`;
  // the caller has checked that the whole rectangle lies inside the picture. width, height >= 4.
  void build(const std::uint8_t* origin, std::size_t stride, std::int64_t x_lo, std::int64_t y_lo,
             std::size_t width, std::size_t height);

  const std::uint8_t* half(std::int64_t x, std::int64_t y) const {
    const auto rel = static_cast<std::size_t>(x - x_lo_);
    const auto row = static_cast<std::size_t>(y - y_lo_);
    return half_.data() + ((rel & 1) * half_rows_ + row) * half_pitch_ + (rel >> 1);
  }
  const std::uint8_t* quarter(std::int64_t x, std::int64_t y) const {
    const auto rel = static_cast<std::size_t>(x - x_lo_);
    const auto row = static_cast<std::size_t>(y - y_lo_);
    return quarter_.data() + ((rel & 3) * quarter_rows_ + row) * quarter_pitch_ + (rel >> 2);
  }
  std::size_t half_pitch() const { return half_pitch_; }
  std::size_t quarter_pitch() const { return quarter_pitch_; }

 private:
  std::vector<std::uint16_t> sums_;  // exact 2x2 sums at every position, rows of sum_pitch_
  std::vector<std::uint8_t> half_, quarter_;
  std::int64_t x_lo_ = 0, y_lo_ = 0;
  std::size_t sum_pitch_ = 0, half_rows_ = 0, half_pitch_ = 0, quarter_rows_ = 0,
              quarter_pitch_ = 0;
};

std::size_t round_up(std::size_t v, std::size_t m) {
  return (v + m - 1) / m * m;
}

void MeanPlanes::build(const std::uint8_t* origin, std::size_t stride, std::int64_t x_lo,
                       std::int64_t y_lo, std::size_t width, std::size_t height) {
  x_lo_ = x_lo;
  y_lo_ = y_lo;
  const std::size_t sum_columns = width - 1, sum_rows = height - 1;
  // Whole vectors may be read past the last sum and written past the last mean.
  sum_pitch_ = round_up(width, 64) + 64;
  half_rows_ = height - 1;
  half_pitch_ = round_up(width / 2 + 1, 16) + 32;
  quarter_rows_ = height - 3;
  quarter_pitch_ = round_up(width / 4 + 1, 16) + 32;
  if (sums_.size() < sum_pitch_ * sum_rows) sums_.resize(sum_pitch_ * sum_rows);
  if (half_.size() < 2 * half_rows_ * half_pitch_) half_.resize(2 * half_rows_ * half_pitch_);
  if (quarter_.size() < 4 * quarter_rows_ * quarter_pitch_)
    quarter_.resize(4 * quarter_rows_ * quarter_pitch_);

  const __m128i zero = _mm_setzero_si128();
  for (std::size_t y = 0; y < sum_rows; ++y) {
    const std::uint8_t* a = origin + y * stride;
    const std::uint8_t* b = a + stride;
    std::uint16_t* s = sums_.data() + y * sum_pitch_;
    std::size_t x = 0;
    // Bytes x .. x + 16 of both rows are read: stay inside the rectangle.
    for (; x + 17 <= width; x += 16) {
      const __m128i a0 = load16(a + x), a1 = load16(a + x + 1);
      const __m128i b0 = load16(b + x), b1 = load16(b + x + 1);
      const __m128i lo =
          _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(a1, zero)),
                        _mm_add_epi16(_mm_unpacklo_epi8(b0, zero), _mm_unpacklo_epi8(b1, zero)));
      const __m128i hi =
          _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(a1, zero)),
                        _mm_add_epi16(_mm_unpackhi_epi8(b0, zero), _mm_unpackhi_epi8(b1, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(s + x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(s + x + 8), hi);
    }
    for (; x < sum_columns; ++x)
      s[x] = static_cast<std::uint16_t>(a[x] + a[x + 1] + b[x] + b[x + 1]);
  }

  const auto sum_vector = [&](std::size_t row, std::size_t x) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums_.data() + row * sum_pitch_ + x));
  };
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  // 2x2 means, 32 positions at a time, split into even and odd columns.
  for (std::size_t y = 0; y < half_rows_; ++y) {
    std::uint8_t* even = half_.data() + y * half_pitch_;
    std::uint8_t* odd = half_.data() + (half_rows_ + y) * half_pitch_;
    for (std::size_t x = 0; x < sum_columns; x += 32) {
      const __m128i m0 = _mm_packus_epi16(_mm_srli_epi16(sum_vector(y, x), 2),
                                          _mm_srli_epi16(sum_vector(y, x + 8), 2));
      const __m128i m1 = _mm_packus_epi16(_mm_srli_epi16(sum_vector(y, x + 16), 2),
                                          _mm_srli_epi16(sum_vector(y, x + 24), 2));
      store16(even + x / 2,
              _mm_packus_epi16(_mm_and_si128(m0, low_byte), _mm_and_si128(m1, low_byte)));
      store16(odd + x / 2, _mm_packus_epi16(_mm_srli_epi16(m0, 8), _mm_srli_epi16(m1, 8)));
    }
  }
  // 4x4 means (the sum of four 2x2 sums), 64 positions at a time, split into four phases.
  const __m128i low_of_dword = _mm_set1_epi32(0xFF);
  for (std::size_t y = 0; y < quarter_rows_; ++y) {
    for (std::size_t x = 0; x + 3 < width; x += 64) {
      __m128i means[4];
      for (int k = 0; k < 4; ++k) {
        __m128i s[2];
        for (int h = 0; h < 2; ++h) {
          const std::size_t at = x + 16 * k + 8 * h;
          s[h] = _mm_srli_epi16(
              _mm_add_epi16(_mm_add_epi16(sum_vector(y, at), sum_vector(y, at + 2)),
                            _mm_add_epi16(sum_vector(y + 2, at), sum_vector(y + 2, at + 2))),
              4);
        }
        means[k] = _mm_packus_epi16(s[0], s[1]);
      }
      for (int phase = 0; phase < 4; ++phase) {
        __m128i d[4];
        for (int k = 0; k < 4; ++k)
          d[k] = _mm_and_si128(_mm_srli_epi32(means[k], 8 * phase), low_of_dword);
        store16(quarter_.data() + (phase * quarter_rows_ + y) * quarter_pitch_ + x / 4,
                _mm_packus_epi16(_mm_packs_epi32(d[0], d[1]), _mm_packs_epi32(d[2], d[3])));
      }
    }
  }
}

// Exact 8x8 box sums (u16, at most 64 * 255 = 16320) at every pixel of a reference rectangle
// whose box fits in it, stored by column phase: at(x, y)[i] is the sum of the box whose top-left
// pixel is (x + 8i, y), so the four boxes across a 32-pixel group lie in consecutive lanes.
class BoxSumPlanes {
 public:
  // Same contract as MeanPlanes::build; width, height >= 8.
  void build(const std::uint8_t* origin, std::size_t stride, std::int64_t x_lo, std::int64_t y_lo,
             std::size_t width, std::size_t height);

  const std::uint16_t* at(std::int64_t x, std::int64_t y) const {
    const auto rel = static_cast<std::size_t>(x - x_lo_);
    const auto row = static_cast<std::size_t>(y - y_lo_);
    return sums_.data() + ((rel & 7) * rows_ + row) * pitch_ + (rel >> 3);
  }
  std::size_t pitch() const { return pitch_; }

 private:
  std::vector<std::uint16_t> sums_;
  std::int64_t x_lo_ = 0, y_lo_ = 0;
  std::size_t rows_ = 0, pitch_ = 0;
};

void BoxSumPlanes::build(const std::uint8_t* origin, std::size_t stride, std::int64_t x_lo,
                         std::int64_t y_lo, std::size_t width, std::size_t height) {
  x_lo_ = x_lo;
  y_lo_ = y_lo;
  rows_ = height - 7;
  // Phase p holds the boxes at columns p, p + 8, ...
  pitch_ = round_up(width / 8 + 1, 8) + 8;
  // Locals, since the vector stores below may alias any member.
  const std::size_t pitch = pitch_, rows = rows_;
  if (sums_.size() < 8 * rows * pitch) sums_.resize(8 * rows * pitch);
  std::uint16_t* const sums = sums_.data();

  // Eight boxes of a phase at a time, slid down the rectangle: psadbw against zero adds bytes
  // q .. q + 7 of a row into its low lane and q + 8 .. q + 15 into its high lane, so four loads
  // give the row sums of 8 boxes 8 pixels apart, and a box row is the one above plus the row
  // entering minus the row leaving. The last 8 row sums are kept in a ring, so that every row
  // is summed once per phase, and a column of 64 bytes serves all eight phases from the cache
  // before the next is asked for.
  const __m128i zero = _mm_setzero_si128();
  const std::size_t boxes = width - 7;  // box columns 0 .. width - 8
  const auto row_sums = [&](const std::uint8_t* b) {
    const __m128i s0 = _mm_sad_epu8(load16(b), zero), s1 = _mm_sad_epu8(load16(b + 16), zero);
    const __m128i s2 = _mm_sad_epu8(load16(b + 32), zero), s3 = _mm_sad_epu8(load16(b + 48), zero);
    // Each sum fits 16 bits and the lanes above it are 0: two signed packs gather them.
    return _mm_packs_epi32(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
  };
  // Phase p, boxes k .. k + 7: bytes p + 8k .. p + 8k + 63 of every row must lie in the rectangle.
  const auto vector_boxes = [&](std::size_t p) {
    const std::size_t count = (boxes - p + 7) / 8;  // boxes of this phase
    std::size_t k = 0;
    while (k + 8 <= count && p + 8 * k + 64 <= width) k += 8;
    return k;
  };
  std::size_t vectors[8] = {};
  for (std::size_t p = 0; p < 8 && p < boxes; ++p) vectors[p] = vector_boxes(p);
  for (std::size_t k = 0; k < vectors[0]; k += 8) {
    if (k + 8 < vectors[0]) {
      for (std::size_t y = 0; y < height; ++y) prefetch_span(origin + y * stride + 8 * k + 64, 64);
    }
    for (std::size_t p = 0; p < 8 && k < vectors[p]; ++p) {
      const std::uint8_t* column = origin + p + 8 * k;
      std::uint16_t* out = sums + p * rows * pitch + k;
      __m128i ring[8];
      __m128i sum = zero;
      for (std::size_t y = 0; y < 8; ++y) {
        ring[y] = row_sums(column + y * stride);
        sum = _mm_add_epi16(sum, ring[y]);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sum);
      // Row y drops ring[(y - 1) % 8]; eight rows at a time, so that the ring's slots are
      // constants and it stays in registers.
      const auto step = [&](std::size_t y, std::size_t slot) {
        const __m128i entering = row_sums(column + (y + 7) * stride);
        sum = _mm_sub_epi16(_mm_add_epi16(sum, entering), ring[slot]);
        ring[slot] = entering;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * pitch), sum);
      };
      std::size_t y = 1;
      for (; y + 8 <= rows; y += 8) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < 8; ++j) step(y + j, j);
      }
      for (; y < rows; ++y) step(y, (y - 1) & 7);
    }
  }
  // The boxes near the right end, one at a time, the same way in scalar sums.
  for (std::size_t p = 0; p < 8 && p < boxes; ++p) {
    const std::size_t count = (boxes - p + 7) / 8;
    for (std::size_t k = vectors[p]; k < count; ++k) {
      const std::uint8_t* column = origin + p + 8 * k;
      std::uint16_t* out = sums + p * rows * pitch + k;
      const auto row_sum = [&](std::size_t y) {
        return static_cast<std::uint32_t>(
            _mm_cvtsi128_si32(_mm_sad_epu8(load8(column + y * stride), zero)));
      };
      std::uint32_t sum = 0;
      for (std::size_t y = 0; y < 8; ++y) sum += row_sum(y);
      out[0] = static_cast<std::uint16_t>(sum);
      for (std::size_t y = 1; y < rows; ++y) {
        sum = sum + row_sum(y + 7) - row_sum(y - 1);
        out[y * pitch] = static_cast<std::uint16_t>(sum);
      }
    }
  }
}

// The current blocks of a search, in the layouts the bounds read: pixel rows; 2x2 means with
// half row j in half[j] (bytes 0-7 the left block, 8-15 the right one; rows 0-7 the upper
// blocks); 4x4 means in pairs of rows, quarter[m] holding rows 2m and 2m + 1 as
// [left row 2m | left row 2m+1 | right row 2m | right row 2m+1], 4 bytes each, so that one
// psadbw gives the left block's share in its low lane and the right one's in its high lane.
struct alignas(16) CurrentBlocks {
  std::uint8_t full[4][16][16];
  std::uint8_t half[16][16];
  std::uint8_t quarter[4][16];
  // Exact 8x8 sums of a group: box[0] holds box rows 0 and 1, box[1] rows 2 and 3, four boxes
  // from the left each (the left block's two, then the right block's), as BoxSumPlanes lays out
  // the reference's. Filled for groups only.
  std::uint16_t box[2][8];
};

// The 8x8 sums of the group at `p`.
void pack_box_sums(const std::uint8_t* p, std::size_t stride, CurrentBlocks& c) {
  const __m128i zero = _mm_setzero_si128();
  for (int j = 0; j < 4; ++j) {
    __m128i left = zero, right = zero;
    for (int i = 0; i < 8; ++i) {
      const std::uint8_t* row = p + (8 * j + i) * stride;
      left = _mm_add_epi32(left, _mm_sad_epu8(load16(row), zero));
      right = _mm_add_epi32(right, _mm_sad_epu8(load16(row + 16), zero));
    }
    std::uint16_t* out = &c.box[j / 2][4 * (j % 2)];
    out[0] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(left));
    out[1] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(left, 8)));
    out[2] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(right));
    out[3] = static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(right, 8)));
  }
}

// Packs `across` x `down` blocks (1 or 2 each) starting at `p` and what the chosen stages read
// of them; all their bytes are checked.
void pack_current(const std::uint8_t* p, std::size_t stride, int across, int down,
                  SearchStages stages, CurrentBlocks& c) {
  for (int b = 0; b < across * down; ++b) {
    const std::uint8_t* block = p + (b & 1) * 16 + (b >> 1) * 16 * stride;
    for (int i = 0; i < 16; ++i)
      _mm_store_si128(reinterpret_cast<__m128i*>(c.full[b][i]), load16(block + i * stride));
  }
  if (stages == SearchStages::BoxSums && across == 2 && down == 2) pack_box_sums(p, stride, c);
  if (stages != SearchStages::MeanBounds) return;
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  const __m128i ones = _mm_set1_epi16(1);
  std::uint8_t quarter_rows[8][16] = {};
  __m128i upper_sums[2] = {zero, zero};
  for (int j = 0; j < 8 * down; ++j) {
    const std::uint8_t* a = p + 2 * j * stride;
    __m128i s[2] = {zero, zero};
    for (int v = 0; v < across; ++v) {
      const __m128i va = load16(a + 16 * v), vb = load16(a + stride + 16 * v);
      // Exact 2x2 sums at the even columns 16v, 16v + 2, ..., 16v + 14.
      s[v] = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(va, low_byte), _mm_srli_epi16(va, 8)),
                           _mm_add_epi16(_mm_and_si128(vb, low_byte), _mm_srli_epi16(vb, 8)));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(c.half[j]),
                    _mm_packus_epi16(_mm_srli_epi16(s[0], 2), _mm_srli_epi16(s[1], 2)));
    if (j % 2 == 0) {
      upper_sums[0] = s[0];
      upper_sums[1] = s[1];
      continue;
    }
    // Two rows of 2x2 sums, neighbours added pairwise: 4x4 sums at columns 0, 4, 8, 12.
    __m128i q[2];
    for (int v = 0; v < 2; ++v)
      q[v] = _mm_srli_epi32(_mm_madd_epi16(_mm_add_epi16(upper_sums[v], s[v]), ones), 4);
    store16(quarter_rows[j / 2], _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), zero));
  }
  for (int m = 0; m < 4; ++m) {
    std::memcpy(&c.quarter[m][0], &quarter_rows[2 * m][0], 4);
    std::memcpy(&c.quarter[m][4], &quarter_rows[2 * m + 1][0], 4);
    std::memcpy(&c.quarter[m][8], &quarter_rows[2 * m][4], 4);
    std::memcpy(&c.quarter[m][12], &quarter_rows[2 * m + 1][4], 4);
  }
}

inline std::uint32_t horizontal_sum(__m128i v) {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)) +
         static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

template <int First>
inline std::uint32_t sad_four_rows(const std::uint8_t (&current)[16][16],
                                   const std::uint8_t* reference, std::size_t stride) {
  const auto row = [&](int i) {
    return _mm_sad_epu8(load16(reference + (First + i) * stride), load_aligned(current[First + i]));
  };
  return horizontal_sum(
      _mm_add_epi32(_mm_add_epi32(row(0), row(1)), _mm_add_epi32(row(2), row(3))));
}

inline std::uint32_t full_sad(const std::uint8_t (&current)[16][16], const std::uint8_t* reference,
                              std::size_t stride) {
  return sad_four_rows<0>(current, reference, stride) +
         sad_four_rows<4>(current, reference, stride) +
         sad_four_rows<8>(current, reference, stride) +
         sad_four_rows<12>(current, reference, stride);
}

// Runs the scan of window `w` for `Blocks` blocks (1, or the 4 of a group). `best` holds the
// start values; `reference` is the reference picture's first byte.
template <int Blocks, SearchStages Stages, bool Count>
void scan(const MeanPlanes& planes, const BoxSumPlanes& cells, const std::uint8_t* reference,
          std::size_t stride, const CurrentBlocks& cur, const SearchWindow& w,
          const BlockMatch* hints, BlockMatch* best, SearchStats& stats) {
  constexpr int kAll = Blocks == 4 ? 15 : 1;
  const std::size_t down = 16 * stride;
  const auto block_at = [&](const std::uint8_t* candidate, int b) {
    return candidate + (b & 1) * 16 + (b >> 1) * down;
  };

  // The probe of each block: the zero displacement or, when it fits the window and matches
  // better, the hint (the displacement the neighbouring group chose), whichever SAD is less.
  const std::int64_t columns = w.dx_last - w.dx_first + 1;
  const auto index_of = [&](std::int64_t dx, std::int64_t dy) {
    return (dy - w.dy_first) * columns + (dx - w.dx_first);
  };
  const auto sad_at = [&](int b, std::int64_t dx, std::int64_t dy) {
    const std::uint8_t* candidate = reference + static_cast<std::size_t>(w.yc + dy) * stride +
                                    static_cast<std::size_t>(w.xc + dx);
    return full_sad(cur.full[b], block_at(candidate, b), stride);
  };
  std::uint32_t probe_sad[Blocks];
  std::int32_t probe_dx[Blocks], probe_dy[Blocks];
  std::int64_t probe_index[Blocks];
  bool before_probe[Blocks];
  std::uint64_t probes = 0;
  for (int b = 0; b < Blocks; ++b) {
    probe_sad[b] = sad_at(b, 0, 0);
    probe_dx[b] = probe_dy[b] = 0;
    ++probes;
    if (hints != nullptr) {
      const std::int32_t hx = hints[b].dx, hy = hints[b].dy;
      if ((hx != 0 || hy != 0) && hx >= w.dx_first && hx <= w.dx_last && hy >= w.dy_first &&
          hy <= w.dy_last) {
        const std::uint32_t hinted = sad_at(b, hx, hy);
        ++probes;
        if (hinted < probe_sad[b]) {
          probe_sad[b] = hinted;
          probe_dx[b] = hx;
          probe_dy[b] = hy;
        }
      }
    }
    probe_index[b] = index_of(probe_dx[b], probe_dy[b]);
    before_probe[b] = true;
  }
  if constexpr (Count) {
    stats.probes += probes;
    stats.rows_read += 16 * probes;
  }

  // limit: least value a bound may have and still let the candidate win. Lanes of absent
  // blocks stay 0, so their bounds never pass.
  std::uint32_t limit[Blocks];
  alignas(16) std::int32_t quarter_limit[4] = {0, 0, 0, 0};
  alignas(16) std::int32_t half_limit[4] = {0, 0, 0, 0};
  alignas(16) std::int32_t box_limit[4] = {0, 0, 0, 0};
  const auto set_limit = [&](int b) {
    limit[b] = before_probe[b] ? std::min(best[b].sad, probe_sad[b] + 1) : best[b].sad;
    if constexpr (Stages == SearchStages::MeanBounds) {
      // 16 s - 240 >= limit  <=>  s >= ceil((limit + 240) / 16); likewise 4 s - 192 for 2x2.
      quarter_limit[b] = static_cast<std::int32_t>((limit[b] + 255) >> 4);
      half_limit[b] = static_cast<std::int32_t>((limit[b] + 195) >> 2);
    }
    if constexpr (Stages == SearchStages::BoxSums) {
      // The box bound is at most 65280: any limit above that lets every candidate through.
      box_limit[b] = static_cast<std::int32_t>(std::min<std::uint32_t>(limit[b], 65536));
    }
  };
  for (int b = 0; b < Blocks; ++b) set_limit(b);
  std::int64_t next_probe = probe_index[0];
  for (int b = 1; b < Blocks; ++b) next_probe = std::min(next_probe, probe_index[b]);

  const std::size_t quarter_step = 4 * planes.quarter_pitch();
  const std::size_t half_step = 2 * planes.half_pitch();
  const __m128i zero = _mm_setzero_si128();
  const auto quarter_pair = [&](const std::uint8_t* q, int m) {
    return _mm_sad_epu8(
        _mm_unpacklo_epi32(load8(q + 2 * m * quarter_step), load8(q + (2 * m + 1) * quarter_step)),
        load_aligned(cur.quarter[m]));
  };

  std::int64_t index = -1;
  for (std::int64_t dy = w.dy_first; dy <= w.dy_last; ++dy) {
    const std::int64_t ry = w.yc + dy;
    const std::uint8_t* row = reference + static_cast<std::size_t>(ry) * stride;
    for (std::int64_t dx = w.dx_first; dx <= w.dx_last; ++dx) {
      ++index;
      const std::int64_t rx = w.xc + dx;
      const std::uint8_t* candidate = row + rx;
      // One unrolled step per block, with the block's offset a constant.
      const auto measure = [&]<int B>(std::integral_constant<int, B>) {
        const std::uint8_t* r = candidate + (B & 1) * 16 + (B >> 1) * down;
        const std::uint32_t bound = limit[B];
        std::uint32_t sad = sad_four_rows<0>(cur.full[B], r, stride);
        int rows = 4;
        if (sad < bound) {
          sad += sad_four_rows<4>(cur.full[B], r, stride);
          rows = 8;
          if (sad < bound) {
            sad += sad_four_rows<8>(cur.full[B], r, stride);
            rows = 12;
            if (sad < bound) {
              sad += sad_four_rows<12>(cur.full[B], r, stride);
              rows = 16;
            }
          }
        }
        if constexpr (Count) {
          stats.rows_read += rows;
          if (rows == 16 && sad < bound) {
            ++stats.completed;
          } else {
            ++stats.partial_rejected;
          }
        }
        // sad < bound <= best: the strictly-smaller rule takes it.
        if (sad < bound) {
          best[B] = BlockMatch{sad, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
          set_limit(B);
        }
      };
      const auto measure_all = [&](int mask) {
        if (mask & 1) measure(std::integral_constant<int, 0>{});
        if constexpr (Blocks == 4) {
          if (mask & 2) measure(std::integral_constant<int, 1>{});
          if (mask & 4) measure(std::integral_constant<int, 2>{});
          if (mask & 8) measure(std::integral_constant<int, 3>{});
        }
      };
      int wanted = kAll;
      if (index == next_probe) [[unlikely]] {
        // The probe is offered its known SAD; the other blocks measure the candidate as usual.
        next_probe = std::numeric_limits<std::int64_t>::max();
        for (int b = 0; b < Blocks; ++b) {
          if (probe_index[b] == index) {
            before_probe[b] = false;
            if (probe_sad[b] < best[b].sad)
              best[b] = BlockMatch{probe_sad[b], probe_dx[b], probe_dy[b]};
            set_limit(b);
            wanted &= ~(1 << b);
          } else if (probe_index[b] > index) {
            next_probe = std::min(next_probe, probe_index[b]);
          }
        }
        if (wanted == 0) continue;
      } else if constexpr (Stages == SearchStages::PartialSad ||
                           (Stages == SearchStages::BoxSums && Blocks == 1)) {
        if constexpr (Count) stats.pairs += Blocks;
        measure_all(kAll);
        continue;
      }
      if constexpr (Count) stats.pairs += std::popcount(unsigned(wanted));

      int passed = wanted;
      // The box bound of each block's lower 8 rows, [0, 1, 2, 3] by block.
      __m128i lower_boxes = zero;
      if constexpr (Stages == SearchStages::BoxSums && Blocks == 4) {
        const std::uint16_t* box = cells.at(rx, ry);
        const std::size_t box_row = 8 * cells.pitch();
        const auto box_rows = [&](int j) {
          const __m128i r = _mm_unpacklo_epi64(
              load8(reinterpret_cast<const std::uint8_t*>(box + 2 * j * box_row)),
              load8(reinterpret_cast<const std::uint8_t*>(box + (2 * j + 1) * box_row)));
          const __m128i c = load_aligned(reinterpret_cast<const std::uint8_t*>(cur.box[j]));
          // |r - c| per box, then the pairs of each block's row added: [L0, R0, L1, R1].
          return _mm_madd_epi16(_mm_or_si128(_mm_subs_epu16(r, c), _mm_subs_epu16(c, r)),
                                _mm_set1_epi16(1));
        };
        const __m128i upper = box_rows(0), lower = box_rows(1);
        lower_boxes = _mm_unpackhi_epi64(upper, lower);
        const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(upper, lower), lower_boxes);
        passed = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(
                     sums, _mm_load_si128(reinterpret_cast<const __m128i*>(box_limit))))) &
                 wanted;
        if constexpr (Count) {
          stats.box_rejected += std::popcount(unsigned(wanted)) - std::popcount(unsigned(passed));
        }
      }
      if constexpr (Stages == SearchStages::MeanBounds) {
        const std::uint8_t* q = planes.quarter(rx, ry);
        __m128i quarter_sums;
        if constexpr (Blocks == 4) {
          quarter_sums = lanes_of(_mm_add_epi32(quarter_pair(q, 0), quarter_pair(q, 1)),
                                  _mm_add_epi32(quarter_pair(q, 2), quarter_pair(q, 3)));
        } else {
          quarter_sums = _mm_add_epi32(quarter_pair(q, 0), quarter_pair(q, 1));
        }
        int alive =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(
                quarter_sums, _mm_load_si128(reinterpret_cast<const __m128i*>(quarter_limit))))) &
            wanted;
        if constexpr (Count) {
          stats.quarter_rejected +=
              std::popcount(unsigned(wanted)) - std::popcount(unsigned(alive));
        }
        if (alive == 0) continue;

        const std::uint8_t* h = planes.half(rx, ry);
        __m128i upper = zero, lower = zero;
        if (alive & 3) {
          for (int j = 0; j < 8; ++j)
            upper = _mm_add_epi32(
                upper, _mm_sad_epu8(load16(h + j * half_step), load_aligned(cur.half[j])));
        }
        if constexpr (Blocks == 4) {
          if (alive & 12) {
            for (int j = 8; j < 16; ++j)
              lower = _mm_add_epi32(
                  lower, _mm_sad_epu8(load16(h + j * half_step), load_aligned(cur.half[j])));
          }
        }
        const __m128i half_sums = Blocks == 4 ? lanes_of(upper, lower) : upper;
        passed = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(
                     half_sums, _mm_load_si128(reinterpret_cast<const __m128i*>(half_limit))))) &
                 alive;
        if constexpr (Count) {
          stats.half_rejected += std::popcount(unsigned(alive)) - std::popcount(unsigned(passed));
        }
      }

      if constexpr (Stages == SearchStages::BoxSums && Blocks == 4) {
        if (passed == 0) continue;
        // The four blocks in step, half a block at a time: one test of all four against their
        // limits instead of a branch per block. The rows of a pair of blocks side by side (the
        // upper two, the lower two) are read when either of them is still wanted: on the
        // photographs a branch per pair skips a tenth of the rows at no extra cost, where a
        // branch per block costs more in mispredictions than it saves. One pointer walks down each
        // pair's rows, both blocks' bytes at fixed offsets from it, so that a row costs one
        // reference load per block and no address register.
        const auto half_sads = [&]<int First>(std::integral_constant<int, First>, int mask) {
          __m128i acc[4] = {zero, zero, zero, zero};
          for (int pair = 0; pair < 2; ++pair) {
            if (((mask >> (2 * pair)) & 3) == 0) continue;
            const std::uint8_t* r = candidate + pair * down + First * stride;
            __m128i a0 = zero, a1 = zero;
#pragma GCC unroll 8
            for (int i = First; i < First + 8; ++i, r += stride) {
              keep_in_register(r);
              a0 = _mm_add_epi32(a0, _mm_sad_epu8(load16(r), load_aligned(cur.full[2 * pair][i])));
              a1 = _mm_add_epi32(
                  a1, _mm_sad_epu8(load16(r + 16), load_aligned(cur.full[2 * pair + 1][i])));
              keep_in_register(a0);
              keep_in_register(a1);
            }
            acc[2 * pair] = a0;
            acc[2 * pair + 1] = a1;
          }
          const __m128i t01 =
              _mm_add_epi32(_mm_unpacklo_epi64(acc[0], acc[1]), _mm_unpackhi_epi64(acc[0], acc[1]));
          const __m128i t23 =
              _mm_add_epi32(_mm_unpacklo_epi64(acc[2], acc[3]), _mm_unpackhi_epi64(acc[2], acc[3]));
          return lanes_of(t01, t23);
        };
        const __m128i limits = _mm_load_si128(reinterpret_cast<const __m128i*>(box_limit));
        const __m128i first = half_sads(std::integral_constant<int, 0>{}, passed);
        // The upper rows' SAD and the lower rows' box bound bound the SAD together.
        const int alive = _mm_movemask_ps(_mm_castsi128_ps(
                              _mm_cmplt_epi32(_mm_add_epi32(first, lower_boxes), limits))) &
                          passed;
        // Both blocks of a pair are read when either is wanted.
        const auto pair_rows = [](int mask) {
          return 16 * (((mask & 3) != 0) + ((mask & 12) != 0));
        };
        if constexpr (Count) stats.rows_read += pair_rows(passed) + pair_rows(alive);
        if (alive == 0) {
          if constexpr (Count) stats.partial_rejected += std::popcount(unsigned(passed));
          continue;
        }
        const __m128i full =
            _mm_add_epi32(first, half_sads(std::integral_constant<int, 8>{}, alive));
        const int wins = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(full, limits))) & alive;
        if constexpr (Count) {
          stats.completed += std::popcount(unsigned(wins));
          stats.partial_rejected += std::popcount(unsigned(passed)) - std::popcount(unsigned(wins));
        }
        if (wins != 0) [[unlikely]] {
          alignas(16) std::uint32_t sads[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(sads), full);
          for (int b = 0; b < 4; ++b) {
            if ((wins >> b) & 1) {
              best[b] =
                  BlockMatch{sads[b], static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
              set_limit(b);
            }
          }
        }
        continue;
      }
      measure_all(passed);
    }
  }
}

// Whether the window and its reference area stay far inside the 32-bit coordinate range, so
// that no reference coordinate saturates and none is negative (the window's lower ends are
// at least -x0, -y0). Pictures too large for that are searched by the plain definition.
bool within_fast_range(const SearchWindow& w, std::int64_t size) {
  return w.xc < kMaxCoordinate && w.yc < kMaxCoordinate &&
         w.dx_last < kMaxCoordinate - w.xc - size && w.dy_last < kMaxCoordinate - w.yc - size;
}

// Checks, once for the whole window, that every reference area of `size` x `size` pixels the
// scan visits lies inside the reference picture: the last candidate holds the extreme index.
void check_window(const SearchWindow& w, std::uint64_t size, std::uint64_t stride,
                  std::uint64_t length, const char* kernel) {
  check_area(static_cast<std::uint64_t>(w.xc + w.dx_last),
             static_cast<std::uint64_t>(w.yc + w.dy_last), size, size, stride, length, kernel);
}

MeanPlanes& thread_planes() {
  thread_local MeanPlanes planes;
  return planes;
}

BoxSumPlanes& thread_box_sums() {
  thread_local BoxSumPlanes sums;
  return sums;
}

template <int Blocks, SearchStages Stages, bool Count>
void search_one(Bytes reference, Bytes current, std::uint64_t stride, std::uint64_t x0,
                std::uint64_t y0, const SearchWindow& w, BlockMatch* best, SearchStats& stats) {
  const std::int64_t size = Blocks == 4 ? 32 : 16;
  CurrentBlocks cur;
  pack_current(current.data() + y0 * stride + x0, stride, Blocks == 4 ? 2 : 1, Blocks == 4 ? 2 : 1,
               Stages, cur);
  MeanPlanes& planes = thread_planes();
  const BoxSumPlanes& cells = thread_box_sums();
  if constexpr (Stages == SearchStages::MeanBounds) {
    const std::int64_t x_lo = w.xc + w.dx_first, y_lo = w.yc + w.dy_first;
    planes.build(
        reference.data() + static_cast<std::size_t>(y_lo) * stride + static_cast<std::size_t>(x_lo),
        stride, x_lo, y_lo, static_cast<std::size_t>(w.dx_last - w.dx_first + size),
        static_cast<std::size_t>(w.dy_last - w.dy_first + size));
  }
  scan<Blocks, Stages, Count>(planes, cells, reference.data(), stride, cur, w, nullptr, best,
                              stats);
}

template <SearchStages Stages, bool Count>
BlockMatch search_block_impl(Bytes reference, Bytes current, std::uint64_t stride, std::uint64_t x0,
                             std::uint64_t y0, std::uint64_t lx, std::uint64_t ly, std::int32_t r,
                             SearchStats& stats) {
  BlockMatch best;
  const SearchWindow w = search_window(x0, y0, lx, ly, r);
  if (w.empty()) return best;
  check_area(x0, y0, 16, 16, stride, current.size(), "search_block");
  if (!within_fast_range(w, 16))
    return scalar::search_block(reference, current, stride, x0, y0, lx, ly, r);
  check_window(w, 16, stride, reference.size(), "search_block");
  search_one<1, Stages, Count>(reference, current, stride, x0, y0, w, &best, stats);
  return best;
}

template <SearchStages Stages, bool Count>
void search_group_row_impl(Bytes reference, Bytes current, std::uint64_t stride,
                           std::span<const std::uint64_t> x_positions, std::uint64_t y0,
                           std::uint64_t lx, std::uint64_t ly, std::int32_t r,
                           std::span<GroupMatch> matches, SearchStats& stats) {
  if (x_positions.size() != matches.size())
    programming_error("search_group_row", "positions and results of different lengths");
  // Every group's window is checked; the union of their reference areas is one rectangle
  // (same rows, columns from the first window's left end to the last one's right end, since
  // the positions ascend) whose means are built once.
  bool fast = true, any = false;
  std::int64_t x_lo = 0, x_hi = 0;
  SearchWindow first{};
  for (std::size_t i = 0; i < x_positions.size(); ++i) {
    matches[i] = GroupMatch{};
    const std::uint64_t x0 = x_positions[i];
    const SearchWindow w = search_window(x0, y0, lx, ly, r);
    if (w.empty()) continue;
    check_area(x0, y0, 32, 32, stride, current.size(), "search_group");
    if (!within_fast_range(w, 32) || (any && x0 < x_positions[i - 1])) {
      fast = false;
      continue;
    }
    check_window(w, 32, stride, reference.size(), "search_group");
    if (!any) {
      first = w;
      x_lo = w.xc + w.dx_first;
    }
    x_hi = std::max(x_hi, w.xc + w.dx_last + 31);
    any = true;
  }
  if (!any && fast) return;
  if (!fast) {
    for (std::size_t i = 0; i < x_positions.size(); ++i)
      matches[i] = scalar::search_group(reference, current, stride, x_positions[i], y0, lx, ly, r);
    return;
  }
  MeanPlanes& planes = thread_planes();
  BoxSumPlanes& cells = thread_box_sums();
  if constexpr (Stages == SearchStages::BoxSums) {
    const std::int64_t y_lo = first.yc + first.dy_first;
    cells.build(
        reference.data() + static_cast<std::size_t>(y_lo) * stride + static_cast<std::size_t>(x_lo),
        stride, x_lo, y_lo, static_cast<std::size_t>(x_hi - x_lo + 1),
        static_cast<std::size_t>(first.dy_last - first.dy_first + 32));
  }
  if constexpr (Stages == SearchStages::MeanBounds) {
    const std::int64_t y_lo = first.yc + first.dy_first;
    planes.build(
        reference.data() + static_cast<std::size_t>(y_lo) * stride + static_cast<std::size_t>(x_lo),
        stride, x_lo, y_lo, static_cast<std::size_t>(x_hi - x_lo + 1),
        static_cast<std::size_t>(first.dy_last - first.dy_first + 32));
  }
  for (std::size_t i = 0; i < x_positions.size(); ++i) {
    const std::uint64_t x0 = x_positions[i];
    const SearchWindow w = search_window(x0, y0, lx, ly, r);
    if (w.empty()) continue;
    // The next group's blocks are read from the picture for the first time: ask for them now
    // (on wide rows; a narrow picture stays in the cache anyway).
    if constexpr (Stages == SearchStages::BoxSums) {
      if (i + 1 < x_positions.size()) {
        const std::uint8_t* next = current.data() + y0 * stride + x_positions[i + 1];
        for (int row = 0; row < 32; ++row) prefetch_span(next + row * stride, 32);
      }
    }
    CurrentBlocks cur;
    pack_current(current.data() + y0 * stride + x0, stride, 2, 2, Stages, cur);
    // The group to the left has usually moved like this one: its choices are the hints.
    const BlockMatch* hints = i > 0 ? matches[i - 1].data() : nullptr;
    scan<4, Stages, Count>(planes, cells, reference.data(), stride, cur, w, hints,
                           matches[i].data(), stats);
  }
}

// Calls impl<Stages, Count> for the chosen stages, with counting only when stats are wanted.
template <class Impl>
auto dispatch(SearchStages stages, SearchStats* stats, Impl impl) {
  SearchStats local;
  const auto run = [&](auto count) {
    switch (stages) {
      case SearchStages::MeanBounds:
        return impl(std::integral_constant<SearchStages, SearchStages::MeanBounds>{}, count, local);
      case SearchStages::BoxSums:
        return impl(std::integral_constant<SearchStages, SearchStages::BoxSums>{}, count, local);
      case SearchStages::PartialSad:
        break;
    }
    return impl(std::integral_constant<SearchStages, SearchStages::PartialSad>{}, count, local);
  };
  if (stats == nullptr) return run(std::false_type{});
  struct AddOnExit {
    SearchStats& from;
    SearchStats* to;
    ~AddOnExit() { *to += from; }
  } add{local, stats};
  return run(std::true_type{});
}

}  // namespace

BlockMatch fast_search_block(Bytes reference, Bytes current, std::uint64_t stride, std::uint64_t x0,
                             std::uint64_t y0, std::uint64_t lx, std::uint64_t ly, std::int32_t r,
                             SearchStats* stats, SearchStages stages) {
  return dispatch(stages, stats, [&](auto stages_c, auto count, SearchStats& local) {
    return search_block_impl<stages_c(), count()>(reference, current, stride, x0, y0, lx, ly, r,
                                                  local);
  });
}

GroupMatch fast_search_group(Bytes reference, Bytes current, std::uint64_t stride, std::uint64_t x0,
                             std::uint64_t y0, std::uint64_t lx, std::uint64_t ly, std::int32_t r,
                             SearchStats* stats, SearchStages stages) {
  GroupMatch m{};
  const std::uint64_t positions[1] = {x0};
  search_group_row(reference, current, stride, positions, y0, lx, ly, r, {&m, 1}, stats, stages);
  return m;
}

void search_group_row(Bytes reference, Bytes current, std::uint64_t stride,
                      std::span<const std::uint64_t> x_positions, std::uint64_t y0,
                      std::uint64_t lx, std::uint64_t ly, std::int32_t r,
                      std::span<GroupMatch> matches, SearchStats* stats, SearchStages stages) {
  dispatch(stages, stats, [&](auto stages_c, auto count, SearchStats& local) {
    search_group_row_impl<stages_c(), count()>(reference, current, stride, x_positions, y0, lx, ly,
                                               r, matches, local);
  });
}

}  // namespace tarnvel::detail
