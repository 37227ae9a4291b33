#include "platform/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#define TARNVEL_POSIX_THREADS 1
#endif

namespace tarnvel::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How long the pool does without a worker the system refused before asking again.
constexpr auto kRetryAfterRefusal = std::chrono::seconds(1);
// How many sleeping workers each thread that takes part in a job wakes.
constexpr int kWakeFanOut = 2;

// The pool starts its own threads, one at a time on the calling thread, instead of leaving
// that to a scheduler library: a thread the system refuses is then an exception we can catch
// here, never a failure inside some worker that can only end the process.
class WorkerPool {
 public:
  static WorkerPool& instance() {
    // Never destroyed: workers may still be asleep in it while static objects are torn down,
    // and a process must be able to exit without joining them.
    static WorkerPool* pool = new WorkerPool;
    return *pool;
  }

  void run(std::size_t task_count, std::size_t slots, const SlotTask& task) {
    if (task_count == 0) return;
    std::unique_lock job(job_mutex_, std::try_to_lock);
    if (!job.owns_lock() || task_count == 1 || slots < 2) {
      run_alone(task_count, task);
      return;
    }
    start_missing_workers();
    if (workers_.empty()) {
      run_alone(task_count, task);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      task_ = &task;
      task_count_ = task_count;
      slots_ = slots;
      failure_ = nullptr;
      next_task_.store(0, std::memory_order_relaxed);
      ++generation_;
    }
    wake_more_workers();
    run_unclaimed(task, task_count, 0);
    // Every task is claimed now. Workers that have not joined yet find no job; the ones that
    // did are counted and finish what they claimed. Only then may the tasks' objects go.
    std::unique_lock lock(mutex_);
    task_ = nullptr;
    task_count_ = 0;
    all_idle_.wait(lock, [this] { return busy_workers_ == 0; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  std::size_t worker_count() {
    std::lock_guard job(job_mutex_);
    return workers_.size();
  }

 private:
  WorkerPool() {
    workers_.reserve(pool_thread_count());
#ifdef TARNVEL_POSIX_THREADS
    pthread_atfork(&WorkerPool::before_fork, &WorkerPool::after_fork, &WorkerPool::after_fork);
#endif
  }

  // Workers wake one another in a tree, each waking kWakeFanOut more while tasks are left,
  // instead of the caller waking them all: every wake is a system call, and the caller's
  // time is what the next frame waits for.
  void wake_more_workers() {
    for (int i = 0; i < kWakeFanOut; ++i) work_posted_.notify_one();
  }

  static void run_alone(std::size_t task_count, const SlotTask& task) {
    for (std::size_t i = 0; i < task_count; ++i) task(i, 0);
  }

  // Runs tasks until none is left. A task that throws ends this thread's share of the job (the
  // others finish theirs); its exception is kept for the caller, so none leaves a worker.
  void run_unclaimed(const SlotTask& task, std::size_t task_count, std::size_t slot) {
    try {
      for (std::size_t i = next_task_.fetch_add(1, std::memory_order_relaxed); i < task_count;
           i = next_task_.fetch_add(1, std::memory_order_relaxed))
        task(i, slot);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  // Called with job_mutex_ held.
  void start_missing_workers() {
    const std::size_t wanted = pool_thread_count() - 1;
    if (workers_.size() >= wanted) return;
    const Clock::time_point now = Clock::now();
    if (now < retry_after_) return;
#ifdef TARNVEL_POSIX_THREADS
    // Workers start with every signal blocked, so that a signal meant for the process (an
    // interrupt from the terminal, say) is handled by a thread of the caller's, never by a
    // worker running a handler the embedding program installed.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    struct RestoreMask {
      sigset_t mask;
      ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};
#endif
    while (workers_.size() < wanted) {
      try {
        workers_.emplace_back(
            [this, seen = generation_, slot = workers_.size() + 1] { work(seen, slot); });
      } catch (const std::system_error&) {
        retry_after_ = now + kRetryAfterRefusal;
        return;
      } catch (const std::bad_alloc&) {
        // No memory for the thread's start-up state: the caller goes on without it as well.
        retry_after_ = now + kRetryAfterRefusal;
        return;
      }
    }
  }

  // Called with job_mutex_ held.
  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_posted_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    stopping_ = false;
    retry_after_ = Clock::time_point{};
  }

  // Worker `slot` (1, 2, ...) keeps its slot from job to job, so that scratch a caller keeps
  // between jobs stays in the cache of the processor that last wrote it.
  void work(std::uint64_t seen, std::size_t slot) {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_posted_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (task_ == nullptr) continue;  // woke after that job was over
      if (slot >= slots_) {
        // The job has no scratch for this worker: the wake goes on to others.
        if (next_task_.load(std::memory_order_relaxed) < task_count_) wake_more_workers();
        continue;
      }
      const SlotTask& task = *task_;
      const std::size_t task_count = task_count_;
      ++busy_workers_;
      lock.unlock();
      if (next_task_.load(std::memory_order_relaxed) < task_count) wake_more_workers();
      run_unclaimed(task, task_count, slot);
      lock.lock();
      if (--busy_workers_ == 0) all_idle_.notify_one();
    }
  }

#ifdef TARNVEL_POSIX_THREADS
  // A forked child has none of the parent's threads, and a mutex or condition variable one of
  // them was using would stay locked or waited on for ever. So the workers are joined before
  // the fork; job_mutex_ stays held across it so that none are started meanwhile, and both
  // processes start theirs again on next use.
  static void before_fork() {
    WorkerPool& self = instance();
    self.job_mutex_.lock();
    self.stop_workers();
  }

  static void after_fork() { instance().job_mutex_.unlock(); }
#endif

  std::mutex job_mutex_;  // held by the caller whose tasks the workers run
  std::vector<std::thread> workers_;
  Clock::time_point retry_after_{};

  std::mutex mutex_;  // guards what follows but next_task_
  std::condition_variable work_posted_;
  std::condition_variable all_idle_;
  bool stopping_ = false;
  std::uint64_t generation_ = 0;  // counts posted jobs
  const SlotTask* task_ = nullptr;
  std::size_t task_count_ = 0;
  std::size_t slots_ = 0;       // threads the job has scratch for, the caller's slot 0 included
  std::exception_ptr failure_;  // the first exception a task of the job threw
  std::size_t busy_workers_ = 0;
  std::atomic<std::size_t> next_task_{0};
};

}  // namespace

unsigned logical_processor_count() {
  static const unsigned count = [] {
    const unsigned reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1u : reported;
  }();
  return count;
}

std::optional<unsigned> parse_thread_setting(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  unsigned count = 0;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return std::nullopt;
    count = count * 10 + static_cast<unsigned>(*digit - '0');
    if (count > kMaxThreadSetting) return std::nullopt;
  }
  return std::max(count, 1u);
}

unsigned pool_thread_count() {
  static const unsigned count = [] {
    return parse_thread_setting(std::getenv("TARNVEL_THREADS")).value_or(logical_processor_count());
  }();
  return count;
}

std::size_t pool_slot_count() {
  return pool_thread_count();
}

void run_tasks_on_pool(std::size_t task_count, std::size_t slots, const SlotTask& task) {
  WorkerPool::instance().run(task_count, slots, task);
}

void run_tasks_on_pool(std::size_t task_count, const std::function<void(std::size_t)>& task) {
  run_tasks_on_pool(task_count, pool_slot_count(),
                    [&task](std::size_t i, std::size_t /*slot*/) { task(i); });
}

std::size_t pool_worker_count() {
  return WorkerPool::instance().worker_count();
}

}  // namespace tarnvel::detail
