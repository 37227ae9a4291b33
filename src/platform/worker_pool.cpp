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

#include "tarnvel/thread_exceptions.h"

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

// One caller's job, on the caller's stack for as long as the call lasts. Workers join the jobs
// that have tasks left, one slot each, whichever caller posted them.
struct Job {
  Job(const SlotTask& task, std::size_t task_count, std::size_t slots)
      : task(task), task_count(task_count), slots(slots) {}

  bool has_room() const {
    return next_slot < slots && next_task.load(std::memory_order_relaxed) < task_count;
  }

  const SlotTask& task;
  const std::size_t task_count;
  const std::size_t slots;  // threads the job has scratch for, the caller's slot 0 included
  std::atomic<std::size_t> next_task{0};
  // The rest is guarded by the pool's mutex.
  std::size_t next_slot = 1;
  std::size_t busy_workers = 0;
  std::exception_ptr failure;  // the first exception a task of the job threw
  std::condition_variable workers_left;
  Job* next = nullptr;  // the job posted before this one
};

// The pool starts its own threads, one at a time on a calling thread, instead of leaving that
// to a scheduler library: a thread the system refuses is then an exception we can catch here,
// never a failure inside some worker that can only end the process. The jobs of all callers
// are served at once: a worker that finishes its share of one job joins another that has tasks
// left, and a caller whose job no worker joins runs every task of it itself. Which threads run
// a job's tasks never changes what the tasks compute.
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
    if (task_count == 1 || slots < 2) {
      run_alone(task_count, task);
      return;
    }
    start_missing_workers();
    if (worker_count_.load(std::memory_order_relaxed) == 0) {
      run_alone(task_count, task);
      return;
    }
    Job job(task, task_count, slots);
    {
      std::lock_guard lock(mutex_);
      job.next = newest_job_;
      newest_job_ = &job;
      callers_waking_.fetch_add(1, std::memory_order_relaxed);
    }
    wake_more_workers();
    callers_waking_.fetch_sub(1, std::memory_order_release);
    run_unclaimed(job, 0);
    // Every task is claimed now. No worker joins the job any more; the ones that did are
    // counted and finish what they claimed. Only then may the tasks' objects go.
    std::unique_lock lock(mutex_);
    withdraw(job);
    job.workers_left.wait(lock, [&job] { return job.busy_workers == 0; });
    if (job.failure) std::rethrow_exception(job.failure);
  }

  std::size_t worker_count() const { return worker_count_.load(std::memory_order_relaxed); }

 private:
  WorkerPool() {
#ifdef TARNVEL_POSIX_THREADS
    pthread_atfork(&WorkerPool::before_fork, &WorkerPool::in_parent_after_fork,
                   &WorkerPool::in_child_after_fork);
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

  // Runs tasks of `job` until none is left. A task that throws ends this thread's share of the
  // job (the others finish theirs); its exception is kept for the caller, so none leaves a
  // worker.
  void run_unclaimed(Job& job, std::size_t slot) {
    try {
      for (std::size_t i = job.next_task.fetch_add(1, std::memory_order_relaxed);
           i < job.task_count; i = job.next_task.fetch_add(1, std::memory_order_relaxed))
        job.task(i, slot);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!job.failure) job.failure = std::current_exception();
    }
  }

  // Called with mutex_ held.
  Job* job_with_room() const {
    for (Job* job = newest_job_; job != nullptr; job = job->next)
      if (job->has_room()) return job;
    return nullptr;
  }

  // Called with mutex_ held.
  void withdraw(Job& job) {
    for (Job** link = &newest_job_; *link != nullptr; link = &(*link)->next) {
      if (*link == &job) {
        *link = job.next;
        return;
      }
    }
  }

  // Whoever gets start_mutex_ starts the missing workers; the other callers go on with the
  // workers there are.
  void start_missing_workers() {
    const std::size_t wanted = pool_thread_count() - 1;
    if (worker_count() >= wanted) return;
    std::unique_lock start(start_mutex_, std::try_to_lock);
    if (!start.owns_lock()) return;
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
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        retry_after_ = now + kRetryAfterRefusal;
        return;
      } catch (const std::bad_alloc&) {
        // No memory for the thread's start-up state: the caller goes on without it as well.
        retry_after_ = now + kRetryAfterRefusal;
        return;
      }
      worker_count_.store(workers_.size(), std::memory_order_relaxed);
    }
  }

  // Called with start_mutex_ held.
  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_posted_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    worker_count_.store(0, std::memory_order_relaxed);
    stopping_ = false;
    retry_after_ = Clock::time_point{};
  }

  void work() {
    // A task that throws must not end the process (tarnvel/thread_exceptions.h); when memory
    // is short already, the worker goes on as it is.
    static_cast<void>(prepare_thread_for_exceptions());
    std::unique_lock lock(mutex_);
    for (;;) {
      Job* job = nullptr;
      work_posted_.wait(lock, [&] { return stopping_ || (job = job_with_room()) != nullptr; });
      if (stopping_) return;
      const std::size_t slot = job->next_slot++;
      ++job->busy_workers;
      lock.unlock();
      if (job->next_task.load(std::memory_order_relaxed) < job->task_count) wake_more_workers();
      run_unclaimed(*job, slot);
      lock.lock();
      if (--job->busy_workers == 0) job->workers_left.notify_one();
    }
  }

#ifdef TARNVEL_POSIX_THREADS
  // A forked child has none of the parent's threads, and a mutex or condition variable one of
  // them was using would stay locked or waited on for ever. So the workers are joined before
  // the fork (a worker in a job finishes its share first; the job's caller does the rest), and
  // both locks are held across it so that the child's copy of the pool is whole. A caller
  // wakes workers after it lets go of mutex_, and a wake holds the condition variable's own
  // lock for a moment: the fork waits for the wakes under way, or the child could copy that
  // lock held by a thread it does not have, and every wake in the child would wait for ever.
  // No new wake starts meanwhile, since a caller counts its wake under mutex_. Both processes
  // start their workers again on next use; the child drops the jobs of the callers it does not
  // have.
  static void before_fork() {
    WorkerPool& self = instance();
    self.start_mutex_.lock();
    self.stop_workers();
    self.mutex_.lock();
    while (self.callers_waking_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

  static void in_parent_after_fork() {
    WorkerPool& self = instance();
    self.mutex_.unlock();
    self.start_mutex_.unlock();
  }

  static void in_child_after_fork() {
    WorkerPool& self = instance();
    self.newest_job_ = nullptr;
    self.mutex_.unlock();
    self.start_mutex_.unlock();
  }
#endif

  std::mutex start_mutex_;  // held by the thread that starts or stops workers
  std::vector<std::thread> workers_;
  Clock::time_point retry_after_{};
  std::atomic<std::size_t> worker_count_{0};

  std::mutex mutex_;  // guards what follows and the jobs' shared counters
  std::condition_variable work_posted_;
  bool stopping_ = false;
  Job* newest_job_ = nullptr;  // the jobs posted and not yet withdrawn
  // Callers between posting a job and the end of the wakes that follow it; counted up under
  // mutex_, down after the wakes.
  std::atomic<int> callers_waking_{0};
};

// Built while the library loads, before the program has threads that could fork: a child forked
// while another thread was building the pool would get the initialization guard of instance()
// taken by a thread it does not have, and its first job would wait for it for ever.
[[maybe_unused]] WorkerPool& pool_built_at_load = WorkerPool::instance();

// The counts below are worked out on first use and kept in atomics rather than in statics of
// their functions, for the same reason: no initialization guard a fork could catch half-way.
std::atomic<unsigned> logical_processors{0};
std::atomic<unsigned> pool_threads{0};

}  // namespace

unsigned logical_processor_count() {
  unsigned count = logical_processors.load(std::memory_order_relaxed);
  if (count == 0) {
    count = std::max(std::thread::hardware_concurrency(), 1u);
    logical_processors.store(count, std::memory_order_relaxed);
  }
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
  unsigned count = pool_threads.load(std::memory_order_relaxed);
  if (count == 0) {
    count = parse_thread_setting(std::getenv("TARNVEL_THREADS")).value_or(logical_processor_count());
    pool_threads.store(count, std::memory_order_relaxed);
  }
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
