#pragma once

// The process-wide pool of worker threads that runs the parallel part of measuring a large
// picture. The calling thread always works alongside the pool and is enough on its own: when
// the system refuses to start a worker (a process or thread limit), the pool goes on with the
// workers it has, down to none, and tries again for the missing ones a second later at the
// earliest. Work handed to the pool is therefore never lost and never turns into an error.
//
// Workers are started on first use, by the calling thread, with one thread per logical
// processor counting the caller, or as many as the environment variable TARNVEL_THREADS says.
// The pool survives fork(), also while other threads are in the middle of a job: before a fork
// its workers finish their share and are joined, and parent and child each start them again on
// their next use.

#include <cstddef>
#include <functional>
#include <optional>

namespace tarnvel::detail {

// Logical processors reported by the system; 1 when it cannot tell.
unsigned logical_processor_count();

// The largest thread count TARNVEL_THREADS may ask for.
inline constexpr unsigned kMaxThreadSetting = 1024;

// The thread count a TARNVEL_THREADS value asks for: decimal digits alone, at most
// kMaxThreadSetting, 0 read as 1 (the calling thread alone). Anything else (empty, signs,
// spaces, other characters, larger numbers) asks for nothing, and the default holds.
std::optional<unsigned> parse_thread_setting(const char* text);

// The threads that take part in a job, the calling thread included: what TARNVEL_THREADS asks
// for, else one per logical processor. The variable is read once, on first use, so a process
// (and a child it forks) keeps one count for its life.
unsigned pool_thread_count();

// A task of a job: task(i, slot) runs task i on the thread that holds `slot` in the job.
using SlotTask = std::function<void(std::size_t task, std::size_t slot)>;

// The most threads that can take part in one job, the calling thread included: the size of a
// job's scratch when every thread is to have a slot of its own.
std::size_t pool_slot_count();

// Runs task(i, slot) for every i in 0 .. task_count - 1, spread over the pool's workers and the
// calling thread, and returns when all have finished. Tasks are started in ascending order of
// i (so the longest belong first), each exactly once; which thread runs one is unspecified. At
// most `slots` threads take part, each with a slot of its own in 0 .. slots - 1 for the whole
// job; the calling thread has slot 0, also when it runs the job alone. So scratch that the
// caller allocates beforehand, one per slot, is never shared and never allocated on a worker.
// An exception thrown by a task ends that thread's share of the job, never the process; once
// every task started has finished, the first such exception is rethrown on the calling thread.
// A task must not hand work to the pool itself. The pool serves the jobs of several callers at
// once, its workers spread over those with tasks left; a caller that no worker joins runs its
// tasks alone, with the same results.
void run_tasks_on_pool(std::size_t task_count, std::size_t slots, const SlotTask& task);

// The same with a slot for every thread, for tasks that need no scratch of their own.
void run_tasks_on_pool(std::size_t task_count, const std::function<void(std::size_t)>& task);

// Workers running now (not counting any caller). For tests and diagnostics.
std::size_t pool_worker_count();

}  // namespace tarnvel::detail
