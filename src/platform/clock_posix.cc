/*
 * Folds the monotonic clock's seconds and nanoseconds into one count.
 */
#include "platform/clock.h"

#include <time.h>

namespace zuduvora::platform {

int64_t MonotonicNanos() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying: 3 s is already 3000000000, past a signed 32-bit range.
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace zuduvora::platform
