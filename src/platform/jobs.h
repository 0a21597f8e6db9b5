// Runs a job on several threads at once, as many as the processor cores
// this process may use, for work that the threads share among themselves.

#ifndef ZUDUVORA_PLATFORM_JOBS_H_
#define ZUDUVORA_PLATFORM_JOBS_H_

#include <cstddef>

namespace zuduvora::platform {

// The cores this process may run on (its CPU affinity), at least 1.
size_t UsableCores();

// Runs job(0) on the caller's thread and job(1) to job(threads - 1) on
// threads of their own, as many as can be had (the jobs must then do each
// other's work); returns when all are done.  The threads started leave stop
// signals to the caller's.  `job` must not throw.
void RunOnThreadsOf(size_t threads, void (*job)(void*, size_t), void* context);

template <typename Job>
void RunOnThreads(size_t threads, Job& job) {
  RunOnThreadsOf(
      threads,
      [](void* context, size_t i) { (*static_cast<Job*>(context))(i); }, &job);
}

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_JOBS_H_
