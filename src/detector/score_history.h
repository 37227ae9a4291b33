#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace tarnvel {

// Sorts ascending by IEEE 754 total order, so NaNs and signed zeros have fixed places.
void sort_by_total_order(std::vector<double>& values);

// Trimmed mean plus `sigma` standard deviations of the history, never below `floor`; `floor`
// while the history holds fewer than five scores. `sorted` is the working copy the scores are
// sorted in: whatever it holds is replaced, and its storage is reused.
double adaptive_threshold(const std::deque<double>& history, std::vector<double>& sorted,
                          double sigma, double floor);

// Appends `score`, dropping the oldest scores beyond `window`; a window of 0 keeps nothing.
void remember_score(std::deque<double>& history, std::uint64_t window, double score);

}  // namespace tarnvel
