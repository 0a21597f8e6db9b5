#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <exception>
#include <thread>
#include <vector>

#include "platform/jobs.h"
#include "platform/stop_signals.h"

namespace zuduvora::platform {

size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<size_t>(CPU_COUNT(&set));  // never an empty set
}

void RunOnThreadsOf(size_t threads, void (*job)(void*, size_t), void* context) {
  std::vector<std::thread> helpers;
  // A signal is the main thread's to notice: the threads started inherit
  // this mask.
  const sigset_t stop = StopSignalSet(false);
  sigset_t former;
  ::pthread_sigmask(SIG_BLOCK, &stop, &former);
  try {
    for (size_t i = 1; i < threads; ++i) {
      helpers.emplace_back([=] {
        BlockKeptStopSignals();
        job(context, i);
      });
    }
  } catch (const std::exception&) {
    // Out of threads or of memory for one: the caller's and those started
    // do all the work.
  }
  ::pthread_sigmask(SIG_SETMASK, &former, nullptr);
  job(context, 0);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace zuduvora::platform
