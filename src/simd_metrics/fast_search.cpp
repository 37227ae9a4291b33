// Exact displacement search with early rejection (SSE2).
//
// Lower bounds of a block's SAD. Any L <= SAD lets a candidate be dropped by the rule below
// without reading all its pixels. Two serve here:
//   - the partial SAD of the first rows (4, 8 or 12; partial_sad_stage): the SAD is that plus
//     the SAD of the remaining rows, which is >= 0;
//   - the box bound (groups only; box_bound_stage): split each 16x16 block pair into its four
//     8x8 boxes with exact pixel sums a (current) and b (reference). By the triangle
//     inequality the SAD is at least sum |a - b| over the boxes, with no rounding term. The
//     sums are u16 (at most 16320) and |a - b| is psubusw both ways joined by por; the
//     reference's sums are kept for the 8 column phases (BoxSumPlanes), so one 8-byte load
//     gives a box row of both blocks side by side. Once a candidate passes, the four blocks
//     read their SADs in step, 8 rows at a time (stepped_sad_stage), and are tested together;
//     after the upper 8 rows the bound is SAD(rows 0-7) + the box bound of rows 8-15, again a
//     lower bound, since the SAD is the sum of its two halves and the lower half is at least
//     its boxes' |a - b|.
//
// The rejection rule (Limits). The result of a block is the first candidate in scan order with
// the least SAD. Before the scan the SAD P of one candidate p of the window, the probe, is
// measured (measure_probes): the zero displacement (always inside a non-empty window) or, when
// it lies in the window and matches better, the displacement the group to the left chose for the
// same block. `best` is the least SAD kept so far (strictly smaller rule, from 4294967295). A
// candidate c with a lower bound L is dropped when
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
// At p both are offered P (offer_probes): if they were equal they stay equal, if both exceeded
// P both become (P, p). From p on they are equal and every rejection has SAD >= best, which
// the strictly-smaller rule would not take either. So the result is that of the full scan,
// ties included: the bound L > P (not L >= P) before p keeps an earlier candidate that ties
// with p.

#include "simd_metrics/fast_search.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>

#include "simd_metrics/box_sum_planes.h"
#include "simd_metrics/index_check.h"
#include "simd_metrics/search_window.h"
#include "simd_metrics/sse2.h"

namespace tarnvel::detail {

SearchStats& SearchStats::operator+=(const SearchStats& o) {
  pairs += o.pairs;
  probes += o.probes;
  box_rejected += o.box_rejected;
  partial_rejected += o.partial_rejected;
  completed += o.completed;
  rows_read += o.rows_read;
  return *this;
}

namespace {

#define TARNVEL_INLINE [[gnu::always_inline]] inline

constexpr std::int64_t kMaxCoordinate = std::int64_t{1} << 30;

// The current blocks of a search: pixel rows, and for groups the exact 8x8 sums, box[0] holding
// box rows 0 and 1, box[1] rows 2 and 3, four boxes from the left each (the left block's two,
// then the right block's), as BoxSumPlanes lays out the reference's.
struct alignas(16) CurrentBlocks {
  std::uint8_t full[4][16][16];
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

// Packs `blocks` blocks (1, or the 2x2 of a group) starting at `p`, with their box sums when
// the box bound will read them; all their bytes are checked.
void pack_current(const std::uint8_t* p, std::size_t stride, int blocks, SearchStages stages,
                  CurrentBlocks& c) {
  for (int b = 0; b < blocks; ++b) {
    const std::uint8_t* block = p + (b & 1) * 16 + (b >> 1) * 16 * stride;
    for (int i = 0; i < 16; ++i)
      _mm_store_si128(reinterpret_cast<__m128i*>(c.full[b][i]), load16(block + i * stride));
  }
  if (stages == SearchStages::BoxSums && blocks == 4) pack_box_sums(p, stride, c);
}

template <int First>
TARNVEL_INLINE std::uint32_t sad_four_rows(const std::uint8_t (&current)[16][16],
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

// What a scan reads: the reference picture from its first byte, the packed current blocks, the
// reference's box sums (read by the box bound only, null for a single block) and the window.
struct ScanInput {
  const std::uint8_t* reference;
  std::size_t stride;
  const CurrentBlocks& blocks;
  const BoxSumPlanes* boxes;
  const SearchWindow& window;

  // First byte of block b (0 .. 3, in result order) of the candidate at `candidate`.
  const std::uint8_t* block_at(const std::uint8_t* candidate, int b) const {
    return candidate + (b & 1) * 16 + (b >> 1) * 16 * stride;
  }
  const std::uint8_t* candidate_at(std::int64_t dx, std::int64_t dy) const {
    return reference + static_cast<std::size_t>(window.yc + dy) * stride +
           static_cast<std::size_t>(window.xc + dx);
  }
  // Position of displacement (dx, dy) in scan order.
  std::int64_t index_of(std::int64_t dx, std::int64_t dy) const {
    return (dy - window.dy_first) * (window.dx_last - window.dx_first + 1) +
           (dx - window.dx_first);
  }
};

// Each block's probe, measured before the scan: the zero displacement or, when it fits the
// window and matches better, the hint (the displacement the neighbouring group chose).
template <int Blocks>
struct Probes {
  std::uint32_t sad[Blocks];
  std::int32_t dx[Blocks], dy[Blocks];
  std::int64_t index[Blocks];  // scan position
  std::uint64_t measured = 0;  // full SADs read, hints included
};

template <int Blocks>
TARNVEL_INLINE Probes<Blocks> measure_probes(const ScanInput& in, const BlockMatch* hints) {
  const SearchWindow& w = in.window;
  const auto sad_at = [&](int b, std::int64_t dx, std::int64_t dy) {
    return full_sad(in.blocks.full[b], in.block_at(in.candidate_at(dx, dy), b), in.stride);
  };
  Probes<Blocks> p;
  for (int b = 0; b < Blocks; ++b) {
    p.sad[b] = sad_at(b, 0, 0);
    p.dx[b] = p.dy[b] = 0;
    ++p.measured;
    if (hints != nullptr) {
      const std::int32_t hx = hints[b].dx, hy = hints[b].dy;
      if ((hx != 0 || hy != 0) && hx >= w.dx_first && hx <= w.dx_last && hy >= w.dy_first &&
          hy <= w.dy_last) {
        const std::uint32_t hinted = sad_at(b, hx, hy);
        ++p.measured;
        if (hinted < p.sad[b]) {
          p.sad[b] = hinted;
          p.dx[b] = hx;
          p.dy[b] = hy;
        }
      }
    }
    p.index[b] = in.index_of(p.dx[b], p.dy[b]);
  }
  return p;
}

// The rejection rule of the comment at the top: limit[b] is the least value a lower bound may
// have and still let the candidate win for block b. Lanes of absent blocks stay 0 in
// box_limit, so their bounds never pass.
template <int Blocks>
struct Limits {
  BlockMatch* best;
  Probes<Blocks> probe;
  bool before_probe[Blocks];
  std::uint32_t limit[Blocks];
  alignas(16) std::int32_t box_limit[4] = {0, 0, 0, 0};
  std::int64_t next_probe;  // scan position of the next probe still ahead

  TARNVEL_INLINE Limits(BlockMatch* start, const Probes<Blocks>& probes)
      : best(start), probe(probes) {
    next_probe = probe.index[0];
    for (int b = 0; b < Blocks; ++b) {
      before_probe[b] = true;
      set(b);
      next_probe = std::min(next_probe, probe.index[b]);
    }
  }

  TARNVEL_INLINE void set(int b) {
    limit[b] = before_probe[b] ? std::min(best[b].sad, probe.sad[b] + 1) : best[b].sad;
    // The box bound is at most 65280: any limit above that lets every candidate through.
    box_limit[b] = static_cast<std::int32_t>(std::min<std::uint32_t>(limit[b], 65536));
  }

  // A SAD read to the end that is below the limit wins: sad < limit <= best.
  TARNVEL_INLINE void take(int b, std::uint32_t sad, std::int64_t dx, std::int64_t dy) {
    best[b] = BlockMatch{sad, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
    set(b);
  }

  // At scan position `index`, the probe candidate of some block: each such block is offered
  // its known SAD. Returns the blocks that still have to measure the candidate.
  TARNVEL_INLINE int offer_probes(std::int64_t index) {
    int wanted = Blocks == 4 ? 15 : 1;
    next_probe = std::numeric_limits<std::int64_t>::max();
    for (int b = 0; b < Blocks; ++b) {
      if (probe.index[b] == index) {
        before_probe[b] = false;
        if (probe.sad[b] < best[b].sad)
          best[b] = BlockMatch{probe.sad[b], probe.dx[b], probe.dy[b]};
        set(b);
        wanted &= ~(1 << b);
      } else if (probe.index[b] > index) {
        next_probe = std::min(next_probe, probe.index[b]);
      }
    }
    return wanted;
  }
};

// A candidate of the scan: its displacement and its reference area's top-left pixel.
struct Candidate {
  std::int64_t dx, dy;
  std::int64_t rx, ry;
  const std::uint8_t* pixels;
};

// The SAD of block B (0 .. 3, in result order), four rows at a time, given up once it reaches
// the block's limit.
template <int B, bool Count, int Blocks>
TARNVEL_INLINE void partial_sad_stage(const ScanInput& in, const Candidate& c,
                                      Limits<Blocks>& limits, SearchStats& stats) {
  const std::uint8_t* r = in.block_at(c.pixels, B);
  const std::uint8_t(&cur)[16][16] = in.blocks.full[B];
  const std::uint32_t bound = limits.limit[B];
  std::uint32_t sad = sad_four_rows<0>(cur, r, in.stride);
  int rows = 4;
  if (sad < bound) {
    sad += sad_four_rows<4>(cur, r, in.stride);
    rows = 8;
    if (sad < bound) {
      sad += sad_four_rows<8>(cur, r, in.stride);
      rows = 12;
      if (sad < bound) {
        sad += sad_four_rows<12>(cur, r, in.stride);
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
  if (sad < bound) limits.take(B, sad, c.dx, c.dy);
}

// The partial SADs of the blocks in `mask`, each unrolled with its offset a constant.
template <bool Count, int Blocks>
TARNVEL_INLINE void partial_sads(const ScanInput& in, const Candidate& c, Limits<Blocks>& limits,
                                 int mask, SearchStats& stats) {
  if (mask & 1) partial_sad_stage<0, Count>(in, c, limits, stats);
  if constexpr (Blocks == 4) {
    if (mask & 2) partial_sad_stage<1, Count>(in, c, limits, stats);
    if (mask & 4) partial_sad_stage<2, Count>(in, c, limits, stats);
    if (mask & 8) partial_sad_stage<3, Count>(in, c, limits, stats);
  }
}

inline int lanes_below(__m128i values, const std::int32_t (&limits)[4]) {
  return _mm_movemask_ps(_mm_castsi128_ps(
      _mm_cmplt_epi32(values, _mm_load_si128(reinterpret_cast<const __m128i*>(limits)))));
}

// The box bound of the four blocks of a group: the blocks of `wanted` whose bound is below their
// limit. `lower_boxes` receives each block's share from its lower 8 rows, [0, 1, 2, 3] by block.
template <bool Count>
TARNVEL_INLINE int box_bound_stage(const ScanInput& in, const Candidate& c, const Limits<4>& limits,
                                   int wanted, __m128i& lower_boxes, SearchStats& stats) {
  const std::uint16_t* box = in.boxes->at(c.rx, c.ry);
  const std::size_t box_row = 8 * in.boxes->pitch();
  const auto box_rows = [&](int j) {
    const auto* upper_row = reinterpret_cast<const std::uint8_t*>(box + 2 * j * box_row);
    const auto* lower_row = reinterpret_cast<const std::uint8_t*>(box + (2 * j + 1) * box_row);
    const __m128i r = _mm_unpacklo_epi64(load8(upper_row), load8(lower_row));
    const __m128i b = load_aligned(reinterpret_cast<const std::uint8_t*>(in.blocks.box[j]));
    // |r - b| per box, then the pairs of each block's row added: [L0, R0, L1, R1].
    return _mm_madd_epi16(_mm_or_si128(_mm_subs_epu16(r, b), _mm_subs_epu16(b, r)),
                          _mm_set1_epi16(1));
  };
  const __m128i upper = box_rows(0), lower = box_rows(1);
  lower_boxes = _mm_unpackhi_epi64(upper, lower);
  const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(upper, lower), lower_boxes);
  const int passed = lanes_below(sums, limits.box_limit) & wanted;
  if constexpr (Count) {
    stats.box_rejected += std::popcount(unsigned(wanted)) - std::popcount(unsigned(passed));
  }
  return passed;
}

// The SADs of rows First .. First + 7 of the four blocks, [0, 1, 2, 3] by block. The rows of a
// pair of blocks side by side (the upper two, the lower two) are read when either of them is in
// `mask`: on the photographs a branch per pair skips a tenth of the rows at no extra cost, where
// a branch per block costs more in mispredictions than it saves. One pointer walks down each
// pair's rows, both blocks' bytes at fixed offsets from it, so that a row costs one reference
// load per block and no address register.
template <int First>
TARNVEL_INLINE __m128i eight_row_sads(const ScanInput& in, const std::uint8_t* candidate,
                                      int mask) {
  const __m128i zero = _mm_setzero_si128();
  const auto& full = in.blocks.full;
  __m128i acc[4] = {zero, zero, zero, zero};
  for (int pair = 0; pair < 2; ++pair) {
    if (((mask >> (2 * pair)) & 3) == 0) continue;
    const std::uint8_t* r = candidate + pair * 16 * in.stride + First * in.stride;
    __m128i a0 = zero, a1 = zero;
#pragma GCC unroll 8
    for (int i = First; i < First + 8; ++i, r += in.stride) {
      keep_in_register(r);
      a0 = _mm_add_epi32(a0, _mm_sad_epu8(load16(r), load_aligned(full[2 * pair][i])));
      a1 = _mm_add_epi32(a1, _mm_sad_epu8(load16(r + 16), load_aligned(full[2 * pair + 1][i])));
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
}

// 16 rows of a pair of blocks for every pair with a block in `mask`.
inline std::uint64_t pair_rows(int mask) {
  return 16 * (((mask & 3) != 0) + ((mask & 12) != 0));
}

// The four blocks that passed the box bound read their SADs in step, half a block at a time:
// one test of all four against their limits instead of a branch per block. After the upper
// half the bound is its SAD plus the lower half's box bound.
template <bool Count>
TARNVEL_INLINE void stepped_sad_stage(const ScanInput& in, const Candidate& c, Limits<4>& limits,
                                      int passed, __m128i lower_boxes, SearchStats& stats) {
  const __m128i upper = eight_row_sads<0>(in, c.pixels, passed);
  const int alive = lanes_below(_mm_add_epi32(upper, lower_boxes), limits.box_limit) & passed;
  if constexpr (Count) stats.rows_read += pair_rows(passed) + pair_rows(alive);
  if (alive == 0) {
    if constexpr (Count) stats.partial_rejected += std::popcount(unsigned(passed));
    return;
  }
  const __m128i full = _mm_add_epi32(upper, eight_row_sads<8>(in, c.pixels, alive));
  const int wins = lanes_below(full, limits.box_limit) & alive;
  if constexpr (Count) {
    stats.completed += std::popcount(unsigned(wins));
    stats.partial_rejected += std::popcount(unsigned(passed)) - std::popcount(unsigned(wins));
  }
  if (wins != 0) [[unlikely]] {
    alignas(16) std::uint32_t sads[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sads), full);
    for (int b = 0; b < 4; ++b)
      if ((wins >> b) & 1) limits.take(b, sads[b], c.dx, c.dy);
  }
}

// The stages of one candidate for the blocks in `wanted`.
template <int Blocks, SearchStages Stages, bool Count>
TARNVEL_INLINE void test_candidate(const ScanInput& in, const Candidate& c, Limits<Blocks>& limits,
                                   int wanted, SearchStats& stats) {
  if constexpr (Count) stats.pairs += std::popcount(unsigned(wanted));
  if constexpr (Stages == SearchStages::BoxSums && Blocks == 4) {
    __m128i lower_boxes = _mm_setzero_si128();
    const int passed = box_bound_stage<Count>(in, c, limits, wanted, lower_boxes, stats);
    if (passed != 0) stepped_sad_stage<Count>(in, c, limits, passed, lower_boxes, stats);
  } else {
    partial_sads<Count>(in, c, limits, wanted, stats);
  }
}

// The scan: every candidate of the window in order, rows of dy, then dx; the probe candidates
// with their known SADs. `best` holds the start values of the `Blocks` blocks (1, or the 4 of
// a group) and receives their results.
template <int Blocks, SearchStages Stages, bool Count>
void scan(const ScanInput& in, const BlockMatch* hints, BlockMatch* best, SearchStats& stats) {
  constexpr int kAll = Blocks == 4 ? 15 : 1;
  constexpr bool kBoxBound = Stages == SearchStages::BoxSums && Blocks == 4;
  const SearchWindow& w = in.window;
  const Probes<Blocks> probes = measure_probes<Blocks>(in, hints);
  if constexpr (Count) {
    stats.probes += probes.measured;
    stats.rows_read += 16 * probes.measured;
  }
  Limits<Blocks> limits(best, probes);
  std::int64_t index = -1;
  for (std::int64_t dy = w.dy_first; dy <= w.dy_last; ++dy) {
    const std::int64_t ry = w.yc + dy;
    const std::uint8_t* row = in.reference + static_cast<std::size_t>(ry) * in.stride;
    for (std::int64_t dx = w.dx_first; dx <= w.dx_last; ++dx) {
      ++index;
      const std::int64_t rx = w.xc + dx;
      // Hidden from the compiler: otherwise it keeps every row of every block as a pointer of its
      // own stepped along with dx, more than the registers hold, and the spilled ones are added
      // to in memory per candidate (a fifth more instructions on narrow rows).
      const std::uint8_t* pixels = row + rx;
      keep_in_register(pixels);
      const Candidate c{dx, dy, rx, ry, pixels};
      int wanted = kAll;
      if (index == limits.next_probe) [[unlikely]] {
        wanted = limits.offer_probes(index);
        if (wanted == 0) continue;
      } else if constexpr (!kBoxBound) {
        // The partial SADs of all blocks, unrolled with the mask a constant.
        test_candidate<Blocks, Stages, Count>(in, c, limits, kAll, stats);
        continue;
      }
      // One copy of the box stages for the probe candidates and the others.
      test_candidate<Blocks, Stages, Count>(in, c, limits, wanted, stats);
    }
  }
}

#undef TARNVEL_INLINE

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

template <SearchStages Stages, bool Count>
BlockMatch search_block_impl(const SearchArea& area, std::uint64_t x0, std::uint64_t y0,
                             SearchStats& stats) {
  BlockMatch best;
  const SearchWindow w = search_window(area, x0, y0);
  if (w.empty()) return best;
  check_area(x0, y0, 16, 16, area.stride, area.current.size(), "search_block");
  if (!within_fast_range(w, 16)) return scalar::search_block(area, x0, y0);
  check_window(w, 16, area.stride, area.reference.size(), "search_block");
  CurrentBlocks cur;
  pack_current(area.current.data() + y0 * area.stride + x0, area.stride, 1, Stages, cur);
  // A single block has no box bound: its scan runs the partial SADs whatever the stages.
  const ScanInput in{area.reference.data(), area.stride, cur, nullptr, w};
  scan<1, SearchStages::PartialSad, Count>(in, nullptr, &best, stats);
  return best;
}

// The reference rectangle that the windows of a row of groups read, checked window by window:
// the same rows for all, columns from the first window's left end to the last one's right end
// (the positions ascend). `fast` is false when the row has to be searched by the definition.
struct RowRectangle {
  bool fast = true;
  bool any = false;  // some window is not empty
  std::int64_t x_lo = 0, x_hi = 0, y_lo = 0;
  std::size_t height = 0;
};

RowRectangle row_rectangle(const SearchArea& area, std::span<const std::uint64_t> x_positions,
                           std::uint64_t y0) {
  RowRectangle rect;
  for (std::size_t i = 0; i < x_positions.size(); ++i) {
    const std::uint64_t x0 = x_positions[i];
    const SearchWindow w = search_window(area, x0, y0);
    if (w.empty()) continue;
    check_area(x0, y0, 32, 32, area.stride, area.current.size(), "search_group");
    if (!within_fast_range(w, 32) || (rect.any && x0 < x_positions[i - 1])) {
      rect.fast = false;
      continue;
    }
    check_window(w, 32, area.stride, area.reference.size(), "search_group");
    if (!rect.any) {
      rect.x_lo = w.xc + w.dx_first;
      rect.y_lo = w.yc + w.dy_first;
      rect.height = static_cast<std::size_t>(w.dy_last - w.dy_first + 32);
    }
    rect.x_hi = std::max(rect.x_hi, w.xc + w.dx_last + 31);
    rect.any = true;
  }
  return rect;
}

template <SearchStages Stages, bool Count>
void search_group_row_impl(const SearchArea& area, std::span<const std::uint64_t> x_positions,
                           std::uint64_t y0, std::span<GroupMatch> matches, BoxSumPlanes& boxes,
                           SearchStats& stats) {
  if (x_positions.size() != matches.size())
    programming_error("search_group_row", "positions and results of different lengths");
  std::fill(matches.begin(), matches.end(), GroupMatch{});
  const RowRectangle rect = row_rectangle(area, x_positions, y0);
  if (!rect.fast) {
    for (std::size_t i = 0; i < x_positions.size(); ++i)
      matches[i] = scalar::search_group(area, x_positions[i], y0);
    return;
  }
  if (!rect.any) return;
  const std::size_t stride = area.stride;
  if constexpr (Stages == SearchStages::BoxSums) {
    boxes.build(area.reference.data() + static_cast<std::size_t>(rect.y_lo) * stride +
                    static_cast<std::size_t>(rect.x_lo),
                stride, rect.x_lo, rect.y_lo, static_cast<std::size_t>(rect.x_hi - rect.x_lo + 1),
                rect.height);
  }
  for (std::size_t i = 0; i < x_positions.size(); ++i) {
    const std::uint64_t x0 = x_positions[i];
    const SearchWindow w = search_window(area, x0, y0);
    if (w.empty()) continue;
    // The next group's blocks are read from the picture for the first time: ask for them now
    // (on wide rows; a narrow picture stays in the cache anyway).
    if constexpr (Stages == SearchStages::BoxSums) {
      if (i + 1 < x_positions.size()) {
        const std::uint8_t* next = area.current.data() + y0 * stride + x_positions[i + 1];
        for (int row = 0; row < 32; ++row) prefetch_span(next + row * stride, 32);
      }
    }
    CurrentBlocks cur;
    pack_current(area.current.data() + y0 * stride + x0, stride, 4, Stages, cur);
    // The group to the left has usually moved like this one: its choices are the hints.
    const BlockMatch* hints = i > 0 ? matches[i - 1].data() : nullptr;
    const ScanInput in{area.reference.data(), stride, cur, &boxes, w};
    scan<4, Stages, Count>(in, hints, matches[i].data(), stats);
  }
}

// Calls impl<Stages, Count> for the chosen stages, with counting only when stats are wanted.
template <class Impl>
auto dispatch(SearchStages stages, SearchStats* stats, Impl impl) {
  SearchStats local;
  const auto run = [&](auto count) {
    if (stages == SearchStages::BoxSums)
      return impl(std::integral_constant<SearchStages, SearchStages::BoxSums>{}, count, local);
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

BlockMatch fast_search_block(const SearchArea& area, std::uint64_t x0, std::uint64_t y0,
                             SearchStats* stats, SearchStages stages) {
  return dispatch(stages, stats, [&](auto stages_c, auto count, SearchStats& local) {
    return search_block_impl<stages_c(), count()>(area, x0, y0, local);
  });
}

GroupMatch fast_search_group(const SearchArea& area, std::uint64_t x0, std::uint64_t y0,
                             SearchStats* stats, SearchStages stages) {
  GroupMatch m{};
  const std::uint64_t positions[1] = {x0};
  search_group_row(area, positions, y0, {&m, 1}, stats, stages);
  return m;
}

void search_group_row(const SearchArea& area, std::span<const std::uint64_t> x_positions,
                      std::uint64_t y0, std::span<GroupMatch> matches, BoxSumPlanes& boxes,
                      SearchStats* stats, SearchStages stages) {
  dispatch(stages, stats, [&](auto stages_c, auto count, SearchStats& local) {
    search_group_row_impl<stages_c(), count()>(area, x_positions, y0, matches, boxes, local);
  });
}

void search_group_row(const SearchArea& area, std::span<const std::uint64_t> x_positions,
                      std::uint64_t y0, std::span<GroupMatch> matches, SearchStats* stats,
                      SearchStages stages) {
  BoxSumPlanes boxes;
  search_group_row(area, x_positions, y0, matches, boxes, stats, stages);
}

}  // namespace tarnvel::detail
