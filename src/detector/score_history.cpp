/*
 * Derives a cut threshold from recent scores: the bounded history is copied, sorted and trimmed at
 * both ends, and the mean and spread of what is left set the result.
 */
#include "detector/score_history.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>

namespace tarnvel {
namespace {

constexpr std::size_t kMinHistoryForStatistics = 5;
constexpr std::size_t kInsertionSortLimit = 20;

// Plain < is no strict weak ordering once a NaN is present, and std::sort requires one.
bool total_order_less(double a, double b) {
  return std::strong_order(a, b) < 0;
}

}  // namespace

void sort_by_total_order(std::vector<double>& values) {
  if (values.size() > kInsertionSortLimit) {
    // Values that are equal in the total order have identical bits, so an unstable sort gives
    // exactly the order a stable one would.
    std::sort(values.begin(), values.end(), total_order_less);
    return;
  }
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double value = values[i];
    std::size_t j = i;
    for (; j > 0 && total_order_less(value, values[j - 1]); --j) values[j] = values[j - 1];
    values[j] = value;
  }
}

double adaptive_threshold(const std::deque<double>& history, std::vector<double>& sorted,
                          double sigma, double floor) {
  const std::size_t k = history.size();
  if (k < kMinHistoryForStatistics) return floor;

  sorted.assign(history.begin(), history.end());
  sort_by_total_order(sorted);
  // Dropped from each end: 5 to 19 scores lose one per side, 25 lose two. At least three scores
  // remain, so m is never zero.
  const std::size_t trim = k < 10 ? 1 : k / 10;
  const auto middle_begin = sorted.begin() + static_cast<std::ptrdiff_t>(trim);
  const auto middle_end = sorted.end() - static_cast<std::ptrdiff_t>(trim);
  const auto m = static_cast<double>(k - 2 * trim);

  double sum = 0.0;
  for (auto it = middle_begin; it != middle_end; ++it) sum += *it;
  const double mean = sum / m;
  double squares = 0.0;
  for (auto it = middle_begin; it != middle_end; ++it) squares += (*it - mean) * (*it - mean);
  const double variance = squares / m;
  const double deviation = variance < 0.0 ? 0.0 : std::sqrt(variance);

  const double threshold = mean + sigma * deviation;
  // An infinite score left in the middle gives inf - inf, and the NaN carries through to here. It
  // compares false with everything, so it needs its own test.
  if (std::isnan(threshold) || threshold < floor) return floor;
  return threshold;
}

void remember_score(std::deque<double>& history, std::uint64_t window, double score) {
  // With a window of 0 the loop below would never end by its condition and would pop from an empty
  // deque.
  if (window == 0) return;
  while (history.size() >= window) history.pop_front();
  history.push_back(score);
}

}  // namespace tarnvel
