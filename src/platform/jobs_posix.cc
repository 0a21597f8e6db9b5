#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/jobs.h"
#include "platform/stop_signals.h"

namespace zuduvora::platform {

size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<size_t>(std::max(CPU_COUNT(&set), 1));
}

void RunOnThreadsOf(size_t threads, void (*job)(void*, size_t), void* context) {
  std::vector<std::thread> helpers;
  // A signal is the main thread's to notice: the threads started inherit
  // this mask.
  const sigset_t stop = StopSignalSet(false);
  sigset_t former;
  ::pthread_sigmask(SIG_BLOCK, &stop, &former);
  try {
    helpers.reserve(std::max<size_t>(threads, 1) - 1);
    for (size_t i = 1; i < threads; ++i) {
      helpers.emplace_back([=] {
        BlockKeptStopSignals();
        job(context, i);
      });
    }
  } catch (const std::system_error&) {
    // Out of threads or of memory for one: the caller's and those started
    // do all the work.
  } catch (const std::bad_alloc&) {
  }
  ::pthread_sigmask(SIG_SETMASK, &former, nullptr);
  job(context, 0);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace zuduvora::platform
