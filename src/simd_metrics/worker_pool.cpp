#include "simd_metrics/worker_pool.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define TARNVEL_HAS_FORK 1
#endif

namespace tarnvel::detail {
namespace {

// The pool library keeps worker threads that a forked child does not inherit, and its state
// would make the child wait for them forever. Holding a scheduler handle lets the fork
// handler finalize the pool (join its workers) first; the next use re-creates it.
class PoolLifetime {
 public:
  static PoolLifetime& instance() {
    // Never destroyed: the pool may still be used while other static objects are torn down.
    static PoolLifetime* lifetime = new PoolLifetime;
    return *lifetime;
  }

  // False in a forked child whose parent could not finalize the pool before the fork.
  bool usable() const { return usable_.load(std::memory_order_acquire); }

  void attach() {
    if (attached_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (attached_.load(std::memory_order_relaxed)) return;
    handle_ = tbb::task_scheduler_handle(tbb::attach{});
    attached_.store(true, std::memory_order_release);
  }

 private:
  PoolLifetime() {
#ifdef TARNVEL_HAS_FORK
    pthread_atfork(&PoolLifetime::before_fork, &PoolLifetime::after_fork_in_parent,
                   &PoolLifetime::after_fork_in_child);
#endif
  }

#ifdef TARNVEL_HAS_FORK
  static void before_fork() {
    PoolLifetime& self = instance();
    self.mutex_.lock();  // held across fork() so no thread attaches meanwhile
    self.finalized_for_fork_ = true;
    if (self.attached_.load(std::memory_order_relaxed)) {
      self.finalized_for_fork_ = tbb::finalize(self.handle_, std::nothrow);
      self.attached_.store(false, std::memory_order_relaxed);
    }
  }

  static void after_fork_in_parent() {
    instance().mutex_.unlock();
  }

  static void after_fork_in_child() {
    PoolLifetime& self = instance();
    if (!self.finalized_for_fork_) self.usable_.store(false, std::memory_order_release);
    self.mutex_.unlock();
  }
#endif

  std::mutex mutex_;
  std::atomic<bool> attached_{false};
  std::atomic<bool> usable_{true};
  bool finalized_for_fork_ = true;
  tbb::task_scheduler_handle handle_;
};

MotionSums sum_rows_sequentially(std::size_t row_count,
                                 const std::function<MotionSums(std::size_t)>& measure_row) {
  MotionSums total;
  for (std::size_t i = 0; i < row_count; ++i) total = combine(total, measure_row(i));
  return total;
}

}  // namespace

unsigned logical_processor_count() {
  static const unsigned count = [] {
    const unsigned reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1u : reported;
  }();
  return count;
}

MotionSums sum_rows_on_pool(std::size_t row_count,
                            const std::function<MotionSums(std::size_t)>& measure_row) {
  PoolLifetime& pool = PoolLifetime::instance();
  if (!pool.usable()) return sum_rows_sequentially(row_count, measure_row);
  pool.attach();
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, row_count, 1), MotionSums{},
      [&](const tbb::blocked_range<std::size_t>& rows, MotionSums sums) {
        for (std::size_t i = rows.begin(); i != rows.end(); ++i)
          sums = combine(sums, measure_row(i));
        return sums;
      },
      [](const MotionSums& a, const MotionSums& b) { return combine(a, b); },
      tbb::simple_partitioner{});
}

}  // namespace tarnvel::detail
