// Time per call of measure_frame and of the metric kernels, on real frame pairs.
//
// Material: pairs of consecutive frames decoded to raw gray by bench/photo_clip.py (a 1080p
// clip panned and zoomed over photographs, and a noisy one), given as
//   --photo_pairs=FILE --noisy_pairs=FILE   or   TARNVEL_BENCH_PHOTO_PAIRS,
//   TARNVEL_BENCH_NOISY_PAIRS python3 bench/photo_clip.py photo photo.mkv && python3
//   bench/photo_clip.py gray photo.mkv photo.gray
// and synthetic pictures, always present. Each is measured at 1920x1080 and reduced to 160x90.
//
// measure_frame runs with the fast search and with the previous partial-SAD search (a
// benchmark-only baseline), each on one thread and on the pool. Every kernel of the kernel
// table runs beside its scalar twin. After Google Benchmark's output come the speed-ups and
// where the fast search's block-candidate pairs end (which bound rejects how many).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/luma_frame.h"
#include "partial_sad_search.h"
#include "platform/worker_pool.h"
#include "simd_metrics/fast_search.h"
#include "simd_metrics/frame_metrics.h"
#include "simd_metrics/kernels.h"
#include "support/kernel_table.h"

namespace {

using namespace tarnvel;

// The histograms travel with the frames because measure_frame and baseline_measure both take them
// ready-made. Building them once here keeps their cost out of the timed loops.
struct Pair {
  LumaFrame previous, current;
  PictureHistograms previous_hist, current_hist;
};

Pair pair_of(LumaFrame previous, LumaFrame current) {
  Pair p{std::move(previous), std::move(current), {}, {}};
  // The frames have been moved into p by now, so the histograms must be built from p and not from
  // the parameters.
  p.previous_hist = build_histograms(p.previous.bytes, p.previous.width, p.previous.height);
  p.current_hist = build_histograms(p.current.bytes, p.current.width, p.current.height);
  return p;
}

// Footage-like content: a smooth gradient, soft texture, fine detail and sensor noise; the second
// picture is the first moved by (2, 1) with fresh noise.
LumaFrame synthetic_picture(std::uint32_t width, std::uint32_t height, int move_x, int move_y,
                            std::uint32_t seed) {
  LumaFrame f{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  // The fixed seed repeats the same noise on each run. The two pictures of a pair take different
  // seeds, so even the right displacement leaves some SAD behind.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  const double scale = width / 160.0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // sx and sy are measured on a picture 160 wide, so the gradient and the soft texture look
      // alike at either size: at 1920 wide, scale is 12 and an unmoved x = 120 gives sx = 10. fx
      // and fy stay in real pixels, so the fine detail does not stretch with the picture.
      const double sx = (static_cast<double>(x) - move_x) / scale;
      const double sy = (static_cast<double>(y) - move_y) / scale;
      const double fx = static_cast<double>(x) - move_x, fy = static_cast<double>(y) - move_y;
      const double v = 40.0 + 0.6 * sx + 0.5 * sy + 35.0 * std::sin(sx / 5.3) * std::cos(sy / 4.1) +
                       12.0 * std::sin(fx / 2.3 + std::cos(fy / 3.7)) + noise(rng);
      // Noise and texture can push v outside a byte's range, and converting such a double to
      // uint8_t is undefined, so it is clamped first.
      f.bytes[std::size_t{y} * width + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  }
  return f;
}

// Box-filtered reduction to the default analysis size.
LumaFrame reduced(const LumaFrame& f, std::uint32_t width, std::uint32_t height) {
  LumaFrame r{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Each output pixel averages the source box from x0 up to x1 and y0 up to y1, both ends
      // exclusive. From 1920x1080 to 160x90 a box is 12x12, so x = 1 covers columns 12 to 23 and
      // the sum is divided by 144, rounding down. The source must be at least as large as the
      // target each way, or a box would be empty and the divisor zero.
      const std::uint32_t x0 = x * f.width / width, x1 = (x + 1) * f.width / width;
      const std::uint32_t y0 = y * f.height / height, y1 = (y + 1) * f.height / height;
      std::uint64_t sum = 0;
      for (std::uint32_t sy = y0; sy < y1; ++sy)
        for (std::uint32_t sx = x0; sx < x1; ++sx) sum += f.bytes[std::size_t{sy} * f.width + sx];
      r.bytes[std::size_t{y} * width + x] =
          static_cast<std::uint8_t>(sum / (std::uint64_t{x1 - x0} * (y1 - y0)));
    }
  }
  return r;
}

// The name, such as photo/160x90, is the middle part of the benchmark names, and print_summary
// rebuilds those names from it to look the times up.
struct Material {
  std::string name;
  std::vector<Pair> pairs;
};

// Pairs do not overlap: frames 0 and 1 form the first, 2 and 3 the second. At 1920x1080 a frame is
// 2,073,600 bytes. A trailing odd or cut-off frame is dropped, and a file that cannot be opened
// gives an empty list, because the first read already fails.
std::vector<Pair> read_pairs(const std::string& path, std::uint32_t width, std::uint32_t height) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Pair> pairs;
  const std::size_t size = std::size_t{width} * height;
  for (;;) {
    LumaFrame a{width, height, std::vector<std::uint8_t>(size)};
    LumaFrame b{width, height, std::vector<std::uint8_t>(size)};
    if (!in.read(reinterpret_cast<char*>(a.bytes.data()), static_cast<std::streamsize>(size)) ||
        !in.read(reinterpret_cast<char*>(b.bytes.data()), static_cast<std::streamsize>(size)))
      break;
    pairs.push_back(pair_of(std::move(a), std::move(b)));
  }
  return pairs;
}

// The registered benchmarks hold pointers to these elements, so the list must not grow or shrink
// once register_all has run.
std::vector<Material>& materials() {
  static std::vector<Material> all;
  return all;
}

// Motion sums of the baseline: what measure_frame summed before, with the partial-SAD search.
MotionSums baseline_row(const Pair& p, const std::vector<std::uint64_t>& columns,
                        std::uint64_t gy) {
  const std::uint64_t w = p.current.width, h = p.current.height;
  const Bytes prev(p.previous.bytes), cur(p.current.bytes);
  MotionSums sums;
  // gx and gy count 16-pixel blocks, while a group is two by two blocks, 32x32 pixels. That makes
  // w - 32 and h - 32 the last origins at which a whole group fits. The subtraction is unsigned,
  // so a picture must measure at least 32 pixels each way or the limits wrap round.
  const std::uint64_t y0 = 16 * gy;
  for (const std::uint64_t gx : columns) {
    const std::uint64_t x0 = 16 * gx;
    const GroupMatch g = bench::partial_sad_search_group({prev, cur, w, w - 32, h - 32, 4}, x0, y0);
    for (int b = 0; b < 4; ++b) {
      // Bit 0 of b picks the right column and bit 1 the lower row, the order in which
      // partial_sad_search_group fills its four matches, so d and g[b] describe the same block.
      const std::uint32_t d = block_deviation(cur, w, x0 + 16 * (b & 1), y0 + 16 * (b >> 1));
      const std::uint32_t s = g[b].sad;
      sums.intra_cost += std::max<std::uint32_t>(d, 300);
      // A block counts as intra when its own deviation beats the match by more than 2000: d = 500
      // and s = 2600 count, s = 2500 does not. Below, a strongly textured block (d of 3000 or
      // more) has its SAD halved, and a good match at zero displacement on a textured block pays
      // 512 extra, so s = 600 with d = 1500 adds 1112.
      if (d + 2000u < s) ++sums.intra_blocks;
      sums.inter_cost += d >= 3000 ? s >> 1 : s;
      if (g[b].dx == 0 && g[b].dy == 0 && s < 1000 && d > 1000) sums.inter_cost += 512;
    }
  }
  return sums;
}

std::uint64_t baseline_measure(const Pair& p, bool pool) {
  const std::vector<std::uint64_t> columns = group_origins((p.current.width + 15) / 16);
  const std::vector<std::uint64_t> rows = group_origins((p.current.height + 15) / 16);
  MotionSums sums;
  if (pool) {
    // Each task writes only its own row's slot, so the tasks need no lock. The slots are combined
    // after the pool call, on the calling thread.
    std::vector<MotionSums> row_sums(rows.size());
    detail::run_tasks_on_pool(
        rows.size(), [&](std::size_t i) { row_sums[i] = baseline_row(p, columns, rows[i]); });
    for (const MotionSums& row : row_sums) sums = combine(sums, row);
  } else {
    for (const std::uint64_t gy : rows) sums = combine(sums, baseline_row(p, columns, gy));
  }
  // The total has no meaning of its own. It folds every partial result into one value that the
  // caller hands to DoNotOptimize, so none of the work can be dropped as unused.
  return sums.inter_cost + sums.intra_cost + sums.intra_blocks +
         histogram_intersection(p.previous_hist.global_histogram, p.current_hist.global_histogram) +
         histogram_intersection(p.previous_hist.regional_histogram,
                                p.current_hist.regional_histogram) +
         abs_diff_sum(p.previous.bytes, p.current.bytes);
}

enum class Search { Fast, PartialSad };

// With scratch kept from frame to frame, as a run keeps it.
FrameMetrics fast_measure(const Pair& p, bool pool, MeasureScratch& scratch) {
  // The 4 and 2000 must match the search range and the intra bias written into baseline_row; with
  // other values the two searches would do different work and the comparison in main could fail.
  // Scheduling is forced either way, so that the benchmark's label says how the frame was really
  // run.
  return measure_frame(view_of(p.previous), p.previous_hist, view_of(p.current), p.current_hist, 4,
                       2000, scratch,
                       pool ? MotionScheduling::ForceParallel : MotionScheduling::ForceSequential);
}

void BM_measure_frame(benchmark::State& state, const Material* m, Search search, bool pool) {
  std::size_t i = 0;
  // Declared outside the loop so that its buffers carry over from one iteration to the next.
  // Iterations cycle through the pairs, so the material must hold at least one; the modulo would
  // otherwise divide by zero.
  MeasureScratch scratch;
  for (auto _ : state) {
    const Pair& p = m->pairs[i++ % m->pairs.size()];
    if (search == Search::Fast) {
      benchmark::DoNotOptimize(fast_measure(p, pool, scratch));
    } else {
      benchmark::DoNotOptimize(baseline_measure(p, pool));
    }
  }
}

// The grouped motion search alone, every row of a frame on one thread, with the given stages
// (or the partial-SAD baseline when `baseline`).
void BM_search_rows(benchmark::State& state, const Material* m, detail::SearchStages stages,
                    bool baseline) {
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = m->pairs[i++ % m->pairs.size()];
    const std::uint64_t w = p.current.width, h = p.current.height;
    // This setup lies inside the timed loop, but it is the same for all three variants and so does
    // not favour one of them. The matches buffer is overwritten row by row, which is why each row
    // is passed to DoNotOptimize.
    std::vector<std::uint64_t> xs;
    for (const std::uint64_t gx : group_origins((w + 15) / 16)) xs.push_back(16 * gx);
    std::vector<GroupMatch> matches(xs.size());
    const SearchArea area{p.previous.bytes, p.current.bytes, w, w - 32, h - 32, 4};
    for (const std::uint64_t gy : group_origins((h + 15) / 16)) {
      if (baseline) {
        for (std::size_t k = 0; k < xs.size(); ++k)
          matches[k] = bench::partial_sad_search_group(area, xs[k], 16 * gy);
      } else {
        detail::search_group_row(area, xs, 16 * gy, matches, nullptr, stages);
      }
      benchmark::DoNotOptimize(matches.data());
    }
  }
}

// Cases for the kernel table on a material's first pair: the groups of the frame metrics in
// turn, with a reference block displaced by (2, 1).
std::vector<kernel_table::KernelCase> table_cases(const Pair& p) {
  std::vector<kernel_table::KernelCase> cases;
  for (const std::uint64_t gy : group_origins((p.current.height + 15) / 16)) {
    for (const std::uint64_t gx : group_origins((p.current.width + 15) / 16)) {
      kernel_table::KernelCase c;
      c.reference = Bytes(p.previous.bytes);
      c.current = Bytes(p.current.bytes);
      c.width = p.current.width;
      c.height = p.current.height;
      c.x = 16 * gx;
      c.y = 16 * gy;
      // The offset of (2, 1) makes the reference block start at an address unlike the current
      // block's, as a displaced candidate does in a search.
      c.rx = c.x + 2;
      c.ry = c.y + 1;
      c.length = p.current.bytes.size();
      // The claimed size equals the real one, so it agrees with length, which is width times
      // height bytes.
      c.claimed_width = c.width;
      c.claimed_height = c.height;
      c.counts_a = p.previous_hist.regional_histogram;
      c.counts_b = p.current_hist.regional_histogram;
      cases.push_back(c);
    }
  }
  return cases;
}

void BM_kernel(benchmark::State& state, const kernel_table::KernelTwin* twin, const Material* m,
               bool vector) {
  // Cases are built on a material's first use, before the timed loop, and shared by all kernels.
  // The vector and the scalar run of a kernel both start at case 0 and go through the same cases
  // in the same order, which makes their times comparable. Map entries stay in place when others
  // are added, so the reference below remains valid.
  static std::map<const Material*, std::vector<kernel_table::KernelCase>> cache;
  auto [it, inserted] = cache.try_emplace(m);
  if (inserted) it->second = table_cases(m->pairs.front());
  const auto& cases = it->second;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& c = cases[i++ % cases.size()];
    benchmark::DoNotOptimize(vector ? twin->vector(c) : twin->scalar(c));
  }
}

// Keeps the time of each benchmark under its full name while still printing the usual console
// output. Aggregates such as means are left out, and with repetitions the last one wins.
// GetAdjustedRealTime reports in the benchmark's own unit, and register_all sets microseconds
// throughout, so the values in the map are microseconds.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

void register_all() {
  for (const Material& m : materials()) {
    for (const auto& [search, label] :
         {std::pair{Search::Fast, "fast"}, std::pair{Search::PartialSad, "partial_sad"}}) {
      // Real time is used because pool work runs on other threads, which the main thread's CPU
      // time would miss. Google Benchmark then appends /real_time to the name, and the lookup in
      // print_summary allows for that.
      for (const bool pool : {false, true}) {
        const std::string name =
            "measure_frame/" + m.name + "/" + label + (pool ? "/pool" : "/one_thread");
        benchmark::RegisterBenchmark(name.c_str(), BM_measure_frame, &m, search, pool)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
  for (const Material& m : materials()) {
    for (const auto& [stages, baseline, label] :
         {std::tuple{detail::SearchStages::PartialSad, false, "partial_sad_stages"},
          std::tuple{detail::SearchStages::BoxSums, false, "box_sum_stages"},
          std::tuple{detail::SearchStages::PartialSad, true, "baseline"}}) {
      const std::string name = "search_rows/" + m.name + "/" + label;
      benchmark::RegisterBenchmark(name.c_str(), BM_search_rows, &m, stages, baseline)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  // The kernel table on the synthetic pictures and on the first real material (1080p and 160x90).
  for (const Material& m : materials()) {
    // rfind with position 0 tests for a prefix: photo/1920x1080 passes, noisy/1920x1080 is passed
    // over.
    if (m.name.rfind("synthetic", 0) != 0 && m.name.rfind("photo", 0) != 0) continue;
    for (const kernel_table::KernelTwin& t : kernel_table::table()) {
      for (const bool vector : {true, false}) {
        const std::string name =
            std::string("kernel/") + t.name + "/" + m.name + (vector ? "/vector" : "/scalar");
        benchmark::RegisterBenchmark(name.c_str(), BM_kernel, &t, &m, vector)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

void print_summary(const std::map<std::string, double>& seconds) {
  // Returns 0 for a benchmark that did not run, for example one excluded by --benchmark_filter;
  // the callers below check for that before they divide.
  const auto find = [&](const std::string& name) {
    for (const std::string& candidate : {name, name + "/real_time"}) {
      const auto it = seconds.find(candidate);
      if (it != seconds.end()) return it->second;
    }
    return 0.0;
  };
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("\nmeasure_frame, microseconds per frame (%u logical processors)\n", cores);
  std::printf("  %-24s %12s %12s %12s %12s %8s %8s\n", "material", "fast 1 thr", "old 1 thr",
              "fast pool", "old pool", "x 1 thr", "x pool");
  for (const Material& m : materials()) {
    const std::string base = "measure_frame/" + m.name + "/";
    const double f1 = find(base + "fast/one_thread"), o1 = find(base + "partial_sad/one_thread");
    const double fp = find(base + "fast/pool"), op = find(base + "partial_sad/pool");
    if (f1 <= 0) continue;
    std::printf("  %-24s %12.1f %12.1f %12.1f %12.1f %7.2fx %7.2fx\n", m.name.c_str(), f1, o1, fp,
                op, o1 / f1, fp > 0 ? op / fp : 0.0);
  }
  std::printf("\nkernel table, vector over scalar\n");
  for (const Material& m : materials()) {
    for (const kernel_table::KernelTwin& t : kernel_table::table()) {
      const std::string base = std::string("kernel/") + t.name + "/" + m.name;
      const double v = find(base + "/vector"), s = find(base + "/scalar");
      if (v > 0 && s > 0)
        std::printf("  %-24s %-22s %9.3f us %9.3f us %7.1fx\n", t.name, m.name.c_str(), v, s,
                    s / v);
    }
  }

  std::printf("\nmotion search alone, one thread, microseconds per frame\n");
  std::printf("  %-24s %14s %14s %14s\n", "material", "partial SADs", "box sums", "baseline");
  for (const Material& m : materials()) {
    const std::string base = "search_rows/" + m.name + "/";
    std::printf("  %-24s %14.1f %14.1f %14.1f\n", m.name.c_str(),
                find(base + "partial_sad_stages"), find(base + "box_sum_stages"),
                find(base + "baseline"));
  }

  // These counts come from a separate, untimed pass over every pair, so they depend neither on the
  // benchmark filter nor on iteration counts. Only here does search_group_row get a stats object;
  // the timed runs pass nullptr.
  for (const auto& [stages, title] :
       {std::pair{detail::SearchStages::PartialSad, "partial SADs (measure_frame on narrow rows)"},
        std::pair{detail::SearchStages::BoxSums,
                  "8x8 box sums, then partial SADs (measure_frame on wide rows)"}}) {
    std::printf("\nfast search with %s: where the block-candidate pairs end\n", title);
    std::printf("  %-24s %8s %8s %8s %8s\n", "material", "8x8 sum", "partial", "complete",
                "rows");
    for (const Material& m : materials()) {
      detail::SearchStats stats;
      for (const Pair& p : m.pairs) {
        const std::uint64_t w = p.current.width, h = p.current.height;
        std::vector<std::uint64_t> xs;
        for (const std::uint64_t gx : group_origins((w + 15) / 16)) xs.push_back(16 * gx);
        std::vector<GroupMatch> matches(xs.size());
        for (const std::uint64_t gy : group_origins((h + 15) / 16))
          detail::search_group_row({p.previous.bytes, p.current.bytes, w, w - 32, h - 32, 4}, xs,
                                   16 * gy, matches, &stats, stages);
      }
      const double pairs = static_cast<double>(stats.pairs);
      // A full scan reads 16 rows for each block and candidate. Probes are added because rows_read
      // includes them: with 900 pairs and 100 probes the full scan is 16,000 rows, and 4,000 rows
      // read show as 25.0%.
      const double brute_rows = 16.0 * static_cast<double>(stats.pairs + stats.probes);
      if (pairs <= 0) continue;
      std::printf("  %-24s %7.1f%% %7.1f%% %7.1f%% %7.1f%%\n", m.name.c_str(),
                  100.0 * stats.box_rejected / pairs, 100.0 * stats.partial_rejected / pairs,
                  100.0 * stats.completed / pairs, 100.0 * stats.rows_read / brute_rows);
    }
  }
  std::printf(
      "  (share of the block-candidate pairs, probes left out, rejected by the 8x8-sum bound,\n"
      "   a partial SAD, or measured in full; rows: SAD rows read, probes included and both\n"
      "   blocks of a pair counted when read together, against the rows of the same scan read\n"
      "   in full)\n");
}

// Takes --name=value out of the arguments; falls back to the environment variable.
std::string take_option(int& argc, char** argv, const std::string& name, const char* env) {
  // An option given as --name= with nothing after it counts as absent and falls back to the
  // environment. Only the first occurrence is removed; a second stays in argv and is later
  // reported as unrecognized.
  std::string value;
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
      value = argv[i] + prefix.size();
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  if (value.empty()) {
    const char* e = std::getenv(env);
    if (e != nullptr) value = e;
  }
  return value;
}

void add_material(const std::string& name, std::vector<Pair> pairs) {
  if (pairs.empty()) return;
  // The reduced pairs must be built before the full-size ones are moved away. Their histograms are
  // computed afresh from the reduced pixels.
  std::vector<Pair> small;
  for (const Pair& p : pairs)
    small.push_back(pair_of(reduced(p.previous, 160, 90), reduced(p.current, 160, 90)));
  materials().push_back({name + "/1920x1080", std::move(pairs)});
  materials().push_back({name + "/160x90", std::move(small)});
}

}  // namespace

int main(int argc, char** argv) {
  const std::string photo = take_option(argc, argv, "photo_pairs", "TARNVEL_BENCH_PHOTO_PAIRS");
  const std::string noisy = take_option(argc, argv, "noisy_pairs", "TARNVEL_BENCH_NOISY_PAIRS");
  // Our own options have to be out of argv by now, since the check below ends the program on any
  // argument the library does not know.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Photo, noisy and synthetic at two sizes each make at most six entries, so adding them never
  // reallocates the list.
  materials().reserve(6);
  if (!photo.empty()) add_material("photo", read_pairs(photo, 1920, 1080));
  if (!noisy.empty()) add_material("noisy", read_pairs(noisy, 1920, 1080));
  if (photo.empty() || noisy.empty())
    std::fprintf(stderr,
                 "note: no %s frame pairs given (--photo_pairs=, --noisy_pairs=; see "
                 "bench/photo_clip.py): measuring the synthetic pictures only for them\n",
                 photo.empty() ? "photo" : "noisy");
  {
    std::vector<Pair> synthetic;
    synthetic.push_back(
        pair_of(synthetic_picture(1920, 1080, 0, 0, 1), synthetic_picture(1920, 1080, 2, 1, 2)));
    // Generated at 160x90 and not reduced from the large pair: reduction by 12 would shrink the
    // motion of 2 pixels to a sixth of a pixel and average most of the noise away.
    std::vector<Pair> small;
    small.push_back(
        pair_of(synthetic_picture(160, 90, 0, 0, 1), synthetic_picture(160, 90, 2, 1, 2)));
    materials().push_back({"synthetic/1920x1080", std::move(synthetic)});
    materials().push_back({"synthetic/160x90", std::move(small)});
  }
  // The two searches must agree on every pair before their times mean anything.
  MeasureScratch scratch;
  for (const Material& m : materials()) {
    for (const Pair& p : m.pairs) {
      const FrameMetrics f = fast_measure(p, false, scratch);
      MotionSums old;
      const std::vector<std::uint64_t> columns = group_origins((p.current.width + 15) / 16);
      for (const std::uint64_t gy : group_origins((p.current.height + 15) / 16))
        old = combine(old, baseline_row(p, columns, gy));
      if (f.inter_cost != old.inter_cost || f.intra_cost != old.intra_cost ||
          f.intra_blocks != old.intra_blocks) {
        std::fprintf(stderr, "%s: the fast and the partial-SAD search disagree\n", m.name.c_str());
        return 1;
      }
    }
  }
  // Registration comes after the last push_back because it stores the addresses of the materials.
  register_all();
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter.seconds);
  benchmark::Shutdown();
  return 0;
}
