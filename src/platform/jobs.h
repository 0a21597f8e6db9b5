// Runs a number of independent jobs on the processor cores this process may
// use, for work that is cut into parts which need no order among
// themselves.

#ifndef ZUDUVORA_PLATFORM_JOBS_H_
#define ZUDUVORA_PLATFORM_JOBS_H_

#include <cstddef>

namespace zuduvora::platform {

// The cores this process may run on (its CPU affinity), at least 1.
size_t UsableCores();

// Runs job(0) to job(count - 1), each once, on up to `threads` threads, the
// caller's among them, taking the jobs in ascending order; returns when all
// are done.  Where fewer threads can be had (none at all, when the system
// is out of them or of memory), the jobs run on fewer, down to the caller's
// alone: running jobs never fails.  `job` must not throw.
template <typename Job>
void RunJobs(size_t count, size_t threads, Job& job);

// RunJobs without the template: job(context, i).
void RunJobsOf(size_t count, size_t threads, void (*job)(void*, size_t),
               void* context);

// Runs job(0) on the caller's thread and job(1) to job(threads - 1) on
// threads of their own, as many as can be had (the jobs must then do each
// other's work); returns when all are done.  `job` must not throw.
void RunOnThreadsOf(size_t threads, void (*job)(void*, size_t), void* context);

template <typename Job>
void RunOnThreads(size_t threads, Job& job) {
  RunOnThreadsOf(
      threads,
      [](void* context, size_t i) { (*static_cast<Job*>(context))(i); }, &job);
}

template <typename Job>
void RunJobs(size_t count, size_t threads, Job& job) {
  RunJobsOf(
      count, threads,
      [](void* context, size_t i) { (*static_cast<Job*>(context))(i); }, &job);
}

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_JOBS_H_
