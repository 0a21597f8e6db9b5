#include "platform/interrupt.h"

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

extern "C" void MarkPending(int signal) {
  if (g_pending == 0) g_pending = signal;
}

}  // namespace

void IgnoreFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = MarkPending;
  ::sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaddset(&action.sa_mask, signal);
  // No SA_RESTART: a write or a lock that waits returns, so the run notices.
  action.sa_flags = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    g_caught[i] = false;
    if (::sigaction(kSignals[i], nullptr, &g_former[i]) != 0) continue;
    if (g_former[i].sa_handler == SIG_IGN) continue;
    g_caught[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

bool InterruptPending() { return g_pending != 0; }

void EndByInterrupt() {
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

}  // namespace zuduvora::platform
