#pragma once

// The process-wide pool of worker threads that runs the parallel part of measuring a large
// picture. The calling thread always works alongside the pool and is enough on its own: when
// the system refuses to start a worker (a process or thread limit), the pool goes on with the
// workers it has, down to none, and tries again for the missing ones a second later at the
// earliest. Work handed to the pool is therefore never lost and never turns into an error.
//
// Workers are started on first use, by the calling thread, with one thread per logical
// processor counting the caller. The pool survives fork(): before a fork its workers are
// stopped and joined, and parent and child each start them again on their next use.

#include <cstddef>
#include <functional>

namespace tarnvel::detail {

// Logical processors reported by the system; 1 when it cannot tell.
unsigned logical_processor_count();

// Runs task(i) for every i in 0 .. task_count - 1, spread over the pool's workers and the
// calling thread, and returns when all have finished. Tasks are started in ascending order of
// i (so the longest belong first), each exactly once; which thread runs one is unspecified.
// A task must not throw and must not hand work to the pool itself. While another thread's
// tasks occupy the pool, the calling thread runs its own tasks alone.
void run_tasks_on_pool(std::size_t task_count, const std::function<void(std::size_t)>& task);

// Workers running now (not counting any caller). For tests and diagnostics.
std::size_t pool_worker_count();

}  // namespace tarnvel::detail
