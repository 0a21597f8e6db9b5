// What the fault library tells a test of the tool's lock waits, and the
// clock it may set for the tool, so that the test need not guess from time:
//
//   ZUDUVORA_FI_LOCK_WAITS=F  F, a FIFO the test reads, receives one byte
//                             each time the tool tries a lock that another
//                             holds: a flock with LOCK_NB that fails with
//                             EWOULDBLOCK
//   ZUDUVORA_FI_CLOCK_STEP_NS=N
//                             the monotonic clock the tool reads
//                             (clock_gettime of CLOCK_MONOTONIC) starts at
//                             the real one and goes N nanoseconds on at
//                             every read, however fast the machine is
//
// Neither is counted as a call, nor changes what a call does.

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "fault/fault_seams.h"
#include "fault/fault_system.h"

namespace zuduvora::fault {
namespace {

int g_lock_waits_fd = -1;
int64_t g_clock_step_ns = 0;
std::atomic<int64_t> g_clock_ns{-1};  // the last time read, -1 before

using ClockFn = int (*)(clockid_t, struct timespec*);

ClockFn RealClock() {
  static const ClockFn clock = Real<ClockFn>("clock_gettime");
  return clock;
}

__attribute__((constructor)) void InitSeams() {
  if (const char* fifo = getenv("ZUDUVORA_FI_LOCK_WAITS")) {
    // The test holds the reading end open, so this never waits.
    g_lock_waits_fd = Sys().open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (const char* step = getenv("ZUDUVORA_FI_CLOCK_STEP_NS")) {
    g_clock_step_ns = atoll(step);
  }
}

void TellLockWait() {
  if (g_lock_waits_fd < 0) return;
  const int saved = errno;
  // A full FIFO already says that the tool waits.
  (void)!Sys().write(g_lock_waits_fd, "w", 1);
  errno = saved;
}

}  // namespace

int FlockTelling(int fd, int operation) {
  const int rc = Sys().flock(fd, operation);
  if (rc != 0 && errno == EWOULDBLOCK && (operation & LOCK_NB)) TellLockWait();
  return rc;
}

}  // namespace zuduvora::fault

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
  using namespace zuduvora::fault;
  if (g_clock_step_ns <= 0 || clock != CLOCK_MONOTONIC) {
    return RealClock()(clock, now);
  }
  int64_t last = g_clock_ns.load();
  int64_t next;
  do {
    if (last < 0) {
      struct timespec real;
      RealClock()(clock, &real);
      next = int64_t{real.tv_sec} * 1'000'000'000 + real.tv_nsec;
    } else {
      next = last + g_clock_step_ns;
    }
  } while (!g_clock_ns.compare_exchange_weak(last, next));
  now->tv_sec = static_cast<time_t>(next / 1'000'000'000);
  now->tv_nsec = static_cast<long>(next % 1'000'000'000);
  return 0;
}
