// Time per call of the metric kernels and of measure_frame at the default analysis size
// (160x90) and at native 1920x1080, each beside its scalar reference, and the pool against the
// calling thread alone. A table of speed-ups follows Google Benchmark's own output.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "simd_metrics/frame_metrics.h"
#include "simd_metrics/kernels.h"
#include "common/picture.h"

namespace {

using namespace tarnvel;

// Footage-like content: a smooth gradient, soft texture, fine detail and sensor noise; the second
// picture is the first moved by (2, 1) with fresh noise, so the searches work on near matches.
LumaFrame realistic_picture(std::uint32_t width, std::uint32_t height, int move_x, int move_y,
                            std::uint32_t seed) {
  LumaFrame f{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  const double scale = width / 160.0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double sx = (static_cast<double>(x) - move_x) / scale;
      const double sy = (static_cast<double>(y) - move_y) / scale;
      // Coarse structure that scales with the picture, plus fine detail at pixel scale.
      const double fx = static_cast<double>(x) - move_x, fy = static_cast<double>(y) - move_y;
      const double v = 40.0 + 0.6 * sx + 0.5 * sy + 35.0 * std::sin(sx / 5.3) * std::cos(sy / 4.1) +
                       12.0 * std::sin(fx / 2.3 + std::cos(fy / 3.7)) + noise(rng);
      f.bytes[std::size_t{y} * width + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  }
  return f;
}

struct Pair {
  LumaFrame previous, current;
  PictureHistograms previous_hist, current_hist;
};

const Pair& pictures(std::uint32_t width, std::uint32_t height) {
  static std::map<std::pair<std::uint32_t, std::uint32_t>, Pair> cache;
  auto [it, inserted] = cache.try_emplace({width, height});
  if (inserted) {
    Pair& p = it->second;
    p.previous = realistic_picture(width, height, 0, 0, 1);
    p.current = realistic_picture(width, height, 2, 1, 2);
    p.previous_hist = build_histograms(p.previous.bytes, width, height);
    p.current_hist = build_histograms(p.current.bytes, width, height);
  }
  return it->second;
}

// Group positions of the grouped motion search, the realistic set of places the kernels visit.
std::vector<std::pair<std::uint64_t, std::uint64_t>> group_positions(std::uint32_t width,
                                                                     std::uint32_t height) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> positions;
  for (const std::uint64_t gy : group_origins((height + 15) / 16))
    for (const std::uint64_t gx : group_origins((width + 15) / 16))
      positions.emplace_back(16 * gx, 16 * gy);
  return positions;
}

// The motion statistic and picture differences built from the scalar kernels alone: what
// measure_frame would cost without vector code or pool.
std::uint64_t scalar_measure(const Pair& p, std::int32_t r) {
  const std::uint64_t w = p.current.width, h = p.current.height;
  const Bytes prev(p.previous.bytes), cur(p.current.bytes);
  std::uint64_t total = 0;
  for (const auto& [x0, y0] : group_positions(p.current.width, p.current.height)) {
    const GroupMatch g = scalar::search_group(prev, cur, w, x0, y0, w - 32, h - 32, r);
    for (int b = 0; b < 4; ++b)
      total += g[b].sad + scalar::block_deviation(cur, w, x0 + 16 * (b & 1), y0 + 16 * (b >> 1));
  }
  total += scalar::histogram_intersection(p.previous_hist.global_histogram,
                                          p.current_hist.global_histogram);
  total += scalar::histogram_intersection(p.previous_hist.regional_histogram,
                                          p.current_hist.regional_histogram);
  total += scalar::abs_diff_sum(prev, cur);
  return total;
}

enum class Variant { Vector, Scalar };

void BM_block_sad(benchmark::State& state, std::uint32_t width, std::uint32_t height,
                  Variant variant) {
  const Pair& p = pictures(width, height);
  const auto positions = group_positions(width, height);
  const Bytes prev(p.previous.bytes), cur(p.current.bytes);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto [x, y] = positions[i++ % positions.size()];
    benchmark::DoNotOptimize(variant == Variant::Vector
                                 ? block_sad(prev, cur, width, x, y, x + 2, y + 1)
                                 : scalar::block_sad(prev, cur, width, x, y, x + 2, y + 1));
  }
}

void BM_search_group(benchmark::State& state, std::uint32_t width, std::uint32_t height,
                     Variant variant) {
  const Pair& p = pictures(width, height);
  const auto positions = group_positions(width, height);
  const Bytes prev(p.previous.bytes), cur(p.current.bytes);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto [x, y] = positions[i++ % positions.size()];
    benchmark::DoNotOptimize(
        variant == Variant::Vector
            ? search_group(prev, cur, width, x, y, width - 32, height - 32, 4)
            : scalar::search_group(prev, cur, width, x, y, width - 32, height - 32, 4));
  }
}

void BM_build_histograms(benchmark::State& state, std::uint32_t width, std::uint32_t height,
                         Variant variant) {
  const Pair& p = pictures(width, height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(variant == Variant::Vector
                                 ? build_histograms(p.current.bytes, width, height)
                                 : scalar::build_histograms(p.current.bytes, width, height));
  }
}

void BM_abs_diff_sum(benchmark::State& state, std::uint32_t width, std::uint32_t height,
                     Variant variant) {
  const Pair& p = pictures(width, height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(variant == Variant::Vector
                                 ? abs_diff_sum(p.previous.bytes, p.current.bytes)
                                 : scalar::abs_diff_sum(p.previous.bytes, p.current.bytes));
  }
}

enum class Mode { Sequential, Pool, Scalar };

void BM_measure_frame(benchmark::State& state, std::uint32_t width, std::uint32_t height,
                      Mode mode) {
  const Pair& p = pictures(width, height);
  for (auto _ : state) {
    if (mode == Mode::Scalar) {
      benchmark::DoNotOptimize(scalar_measure(p, 4));
    } else {
      benchmark::DoNotOptimize(measure_frame(
          view_of(p.previous), p.previous_hist, view_of(p.current), p.current_hist, 4, 2000,
          mode == Mode::Pool ? MotionScheduling::ForceParallel
                             : MotionScheduling::ForceSequential));
    }
  }
}

// Records every run's real time per iteration, for the speed-up table.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;  // in the reporter's time unit
};

void register_all() {
  struct Size {
    std::uint32_t width, height;
    std::string name;
  };
  for (const Size& s : {Size{160, 90, "160x90"}, Size{1920, 1080, "1920x1080"}}) {
    const auto w = s.width, h = s.height;
    for (const auto& [variant, label] :
         {std::pair{Variant::Vector, "vector"}, std::pair{Variant::Scalar, "scalar"}}) {
      const std::string suffix = s.name + "/" + label;
      benchmark::RegisterBenchmark(("block_sad/" + suffix).c_str(), BM_block_sad, w, h, variant)
          ->Unit(benchmark::kNanosecond);
      benchmark::RegisterBenchmark(("search_group/" + suffix).c_str(), BM_search_group, w, h,
                                   variant)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("build_histograms/" + suffix).c_str(), BM_build_histograms, w,
                                   h, variant)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("abs_diff_sum/" + suffix).c_str(), BM_abs_diff_sum, w, h,
                                   variant)
          ->Unit(benchmark::kMicrosecond);
    }
    for (const auto& [mode, label] :
         {std::pair{Mode::Sequential, "sequential"}, std::pair{Mode::Pool, "pool"},
          std::pair{Mode::Scalar, "scalar"}}) {
      benchmark::RegisterBenchmark(("measure_frame/" + s.name + "/" + label).c_str(),
                                   BM_measure_frame, w, h, mode)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
}

void print_speed_ups(const std::map<std::string, double>& seconds) {
  const auto find = [&](const std::string& name) {
    for (const std::string& candidate : {name, name + "/real_time"}) {
      const auto it = seconds.find(candidate);
      if (it != seconds.end()) return it->second;
    }
    return 0.0;
  };
  std::printf("\nspeed-ups (time of the slower variant / time of the faster one)\n");
  for (const std::string size : {"160x90", "1920x1080"}) {
    for (const std::string kernel :
         {"block_sad", "search_group", "build_histograms", "abs_diff_sum"}) {
      const double vector = find(kernel + "/" + size + "/vector");
      const double scalar = find(kernel + "/" + size + "/scalar");
      if (vector > 0 && scalar > 0)
        std::printf("  %-18s %-10s vector over scalar   %6.1fx\n", kernel.c_str(), size.c_str(),
                    scalar / vector);
    }
    const double sequential = find("measure_frame/" + size + "/sequential");
    const double pool = find("measure_frame/" + size + "/pool");
    const double scalar = find("measure_frame/" + size + "/scalar");
    if (sequential > 0 && scalar > 0)
      std::printf("  %-18s %-10s vector over scalar   %6.1fx\n", "measure_frame", size.c_str(),
                  scalar / sequential);
    if (sequential > 0 && pool > 0)
      std::printf("  %-18s %-10s pool over one thread %6.1fx  (%u logical processors)\n",
                  "measure_frame", size.c_str(), sequential / pool,
                  std::max(1u, std::thread::hardware_concurrency()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_speed_ups(reporter.seconds);
  benchmark::Shutdown();
  return 0;
}
