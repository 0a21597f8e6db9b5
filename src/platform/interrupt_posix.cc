#include "platform/interrupt.h"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include "platform/process.h"

namespace zuduvora::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

volatile sig_atomic_t g_pending = 0;
struct sigaction g_former[kSignalCount];
bool g_caught[kSignalCount];
void (*g_cleanup)() = nullptr;

// Where a wait that a signal cuts short goes on; armed only while waiting.
sigjmp_buf g_wait_exit;
volatile sig_atomic_t g_wait_armed = 0;

sigset_t InterruptSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal : kSignals) ::sigaddset(&set, signal);
  return set;
}

extern "C" void MarkPending(int signal) {
  if (g_pending == 0) g_pending = signal;
  if (g_wait_armed != 0) {
    g_wait_armed = 0;
    ::siglongjmp(g_wait_exit, 1);
  }
}

}  // namespace

void IgnoreFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = MarkPending;
  action.sa_mask = InterruptSet();
  // No SA_RESTART: a read, a write or a lock that waits returns, so the run
  // notices.
  action.sa_flags = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    g_caught[i] = false;
    if (::sigaction(kSignals[i], nullptr, &g_former[i]) != 0) continue;
    if (g_former[i].sa_handler == SIG_IGN) continue;
    g_caught[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

bool InterruptPending() { return g_pending != 0; }

void SetInterruptCleanup(void (*cleanup)()) { g_cleanup = cleanup; }

void EndByInterrupt() {
  if (g_cleanup != nullptr) g_cleanup();
  // A coverage build writes its counters here, so what follows is never
  // counted, though the signal tests run it.
  FlushCoverage();
  const int signal = g_pending;
  ::signal(signal, SIG_DFL);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // SIGQUIT may be kept from dumping core, never from ending the process;
  // should the signal still not end it, the status says the same.
  ::_exit(128 + signal);
}

void ReleaseInterrupts() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_caught[i]) ::sigaction(kSignals[i], &g_former[i], nullptr);
    g_caught[i] = false;
  }
  if (g_pending != 0) EndByInterrupt();
}

bool CallInterruptibly(int (*call)(void*), void* context, int* result) {
  // The signal mask is saved, so that a jump out of the handler unblocks
  // the signals the handler had blocked.
  if (sigsetjmp(g_wait_exit, 1) != 0) return false;
  g_wait_armed = 1;
  if (g_pending != 0) {
    g_wait_armed = 0;
    return false;
  }
  const int value = call(context);
  g_wait_armed = 0;
  *result = value;
  return true;
}

InterruptsBlockedForNewThreads::InterruptsBlockedForNewThreads() {
  const sigset_t set = InterruptSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &former_);
}

InterruptsBlockedForNewThreads::~InterruptsBlockedForNewThreads() {
  ::pthread_sigmask(SIG_SETMASK, &former_, nullptr);
}

}  // namespace zuduvora::platform
