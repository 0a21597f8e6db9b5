#include "platform/jobs.h"

#include <sched.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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
  try {
    helpers.reserve(std::max<size_t>(threads, 1) - 1);
    // A signal is the main thread's to notice.
    const StopSignalsBlockedForNewThreads blocked;
    for (size_t i = 1; i < threads; ++i) {
      helpers.emplace_back(job, context, i);
    }
  } catch (const std::system_error&) {
    // Out of threads: the caller's and those started do all the work.
  } catch (const std::bad_alloc&) {
    // Out of memory for a thread: likewise.
  }
  job(context, 0);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace zuduvora::platform
