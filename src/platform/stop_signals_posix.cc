#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/process.h"
#include "platform/stop_signals.h"

namespace zuduvora::platform {
namespace {

// No stop signals: they cannot be caught; their default action ignores,
// stops or continues the process; or the tool ignores them (a write beyond
// the file-size limit fails, one to a closed console is lost).
constexpr int kNoStop[] = {SIGKILL,  SIGSTOP, SIGCHLD, SIGCONT,
                           SIGTSTP,  SIGTTIN, SIGTTOU, SIGURG,
                           SIGWINCH, SIGXFSZ, SIGPIPE};
// What the kernel sends for a fault of the tool itself, and abort() raises:
// stop signals only when another process sent them.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS,  SIGILL, SIGFPE,
                                 SIGABRT, SIGTRAP, SIGSYS};

bool IsFaultSignal(int signal) {
  return std::ranges::count(kFaultSignals, signal) > 0;
}

// The standard signals, up to SIGSYS, and the real-time ones the C library
// leaves to programs (it keeps the first few for itself), but kNoStop.
bool IsStopSignal(int signal) {
  const bool exists = (signal >= 1 && signal <= SIGSYS) ||
                      (signal >= SIGRTMIN && signal <= SIGRTMAX);
  return exists && std::ranges::count(kNoStop, signal) == 0;
}

volatile sig_atomic_t g_pending = 0;

extern "C" void OnStopSignal(int signal, siginfo_t* info, void*) {
  if (!StopsTheRun(signal, info->si_code, info->si_pid, ::getpid())) {
    // The tool's own fault: it ends the process at once, as it would have
    // without this handler.  One of the kernel's repeats as the handler
    // returns; abort() raises its SIGABRT again itself.
    ::signal(signal, SIG_DFL);
    return;
  }
  if (g_pending == 0) g_pending = signal;
}

// Gives `action` to every stop signal but those ignored.
void SetStopActions(const struct sigaction& action) {
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    struct sigaction former;
    if (IsStopSignal(signal) && ::sigaction(signal, nullptr, &former) == 0 &&
        former.sa_handler != SIG_IGN) {
      ::sigaction(signal, &action, nullptr);
    }
  }
}

}  // namespace

sigset_t StopSignalSet(bool faults) {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (IsStopSignal(signal) && (faults || !IsFaultSignal(signal))) {
      ::sigaddset(&set, signal);
    }
  }
  return set;
}

bool StopsTheRun(int signal, int code, pid_t sender, pid_t self) {
  if (!IsStopSignal(signal)) return false;
  if (!IsFaultSignal(signal)) return true;
  // Sent by kill, sigqueue or raise; the kernel's own have a positive code.
  return code <= 0 && sender != self;
}

void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_sigaction = OnStopSignal;
  action.sa_mask = StopSignalSet(true);
  // No SA_RESTART: a read, a write or a lock that waits returns, so the run
  // notices.
  action.sa_flags = SA_SIGINFO;
  SetStopActions(action);
}

int PendingStopSignal() { return g_pending; }

std::string_view SignalName(int signal,
                            std::span<char, kSignalNameBytes> buffer) {
  // A real-time signal has no name of its own: "RTMIN+" and its offset.
  const char* const name = ::sigabbrev_np(signal);
  const int size =
      name != nullptr
          ? std::snprintf(buffer.data(), buffer.size(), "SIG%s", name)
          : std::snprintf(buffer.data(), buffer.size(), "SIGRTMIN+%d",
                          signal - SIGRTMIN);
  return {buffer.data(),
          std::min(static_cast<size_t>(std::max(size, 0)), buffer.size() - 1)};
}

std::string_view SignalDescription(int signal) {
  // The C library describes every signal it names, and only those.
  const char* const text = ::sigdescr_np(signal);
  return text != nullptr ? text : "Real-time signal";
}

void EndByStopSignal() {
  const int signal = g_pending;
  FlushCoverage();
  ::signal(signal, SIG_DFL);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // Should the signal still not end the process, the status says the same.
  ::_exit(128 + signal);
}

void ReleaseStopSignals() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  SetStopActions(action);
}

}  // namespace zuduvora::platform
