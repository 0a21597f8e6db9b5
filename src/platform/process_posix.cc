#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process.h"

// Writes out gcc's coverage counters; present only in a coverage build.
extern "C" void __gcov_dump() __attribute__((weak));

namespace zuduvora::platform {

std::string ArgumentText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

void IgnoreSignalsOfFailedWrites() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

bool HeapHasRoomFor(size_t bytes) {
  // Through a volatile pointer, so that the allocation is not left out.
  void* volatile block = std::malloc(bytes);
  const bool had = block != nullptr;
  std::free(block);
  return had;
}

size_t AddressSpaceLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > SIZE_MAX) {
    return SIZE_MAX;
  }
  return static_cast<size_t>(limit.rlim_cur);
}

int64_t MonotonicNanos() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void FlushCoverage() {
  if (__gcov_dump != nullptr) __gcov_dump();
}

void EndRun(int status) {
  FlushCoverage();
  ::_exit(status);
}

}  // namespace zuduvora::platform
