#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// Every signal but kNoStop, the two below SIGRTMIN that the C library
// keeps for its threads among them: this program never cancels a thread
// nor changes its user, so the C library never handles them itself.
bool IsStopSignal(int signal) {
  return signal >= 1 && signal <= SIGRTMAX &&
         std::ranges::count(kNoStop, signal) == 0;
}

// A signal's action as the kernel holds it (rt_sigaction), its handler
// first; the C library's sigaction refuses those it keeps, so they take a
// copy of what it gave another signal.  All zero is the default action.
struct KernelAction {
  alignas(8) unsigned char Bytes[64] = {};
};
constexpr size_t kKernelSetBytes = 8;  // the kernel's signal set

bool GetKernelAction(int signal, KernelAction* action) {
  return ::syscall(SYS_rt_sigaction, signal, nullptr, action->Bytes,
                   kKernelSetBytes) == 0;
}

void PutKernelAction(int signal, const KernelAction& action) {
  ::syscall(SYS_rt_sigaction, signal, action.Bytes, nullptr, kKernelSetBytes);
}

bool IsIgnored(int signal) {
  KernelAction action;
  void* handler = nullptr;
  if (GetKernelAction(signal, &action)) {
    std::memcpy(&handler, action.Bytes, sizeof(handler));
  }
  return handler == reinterpret_cast<void*>(SIG_IGN);
}

// Those the C library keeps for its threads, between the standard signals
// and the real-time ones it leaves to programs.
bool IsKept(int signal) { return signal > SIGSYS && signal < SIGRTMIN; }

// Blocks or unblocks (`how`) the signals whose bits (n - 1 for signal n)
// `set` holds, through the system call: the C library's masks leave the
// kept signals out.
void Mask(int how, uint64_t set) {
  ::syscall(SYS_rt_sigprocmask, how, &set, nullptr, kKernelSetBytes);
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

// Gives `action` to every stop signal but those ignored; a kept one takes
// what the kernel holds for the last signal that took it.
void SetStopActions(const struct sigaction& action) {
  KernelAction given;
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (!IsStopSignal(signal) || IsIgnored(signal)) continue;
    if (IsKept(signal)) {
      PutKernelAction(signal, given);
    } else if (::sigaction(signal, &action, nullptr) == 0) {
      (void)GetKernelAction(signal, &given);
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

void BlockKeptStopSignals() {
  // The bits of the signals after SIGSYS and before SIGRTMIN.
  Mask(SIG_BLOCK, (uint64_t{1} << (SIGRTMIN - 1)) - (uint64_t{1} << SIGSYS));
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
  // A kept one has neither: its number.
  const char* const name = ::sigabbrev_np(signal);
  const int size =
      name != nullptr ? std::snprintf(buffer.data(), buffer.size(), "SIG%s", name)
      : IsKept(signal)
          ? std::snprintf(buffer.data(), buffer.size(), "SIG%d", signal)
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
  PutKernelAction(signal, KernelAction());
  Mask(SIG_UNBLOCK, uint64_t{1} << (signal - 1));
  // Not raise(), which refuses a kept signal.
  ::syscall(SYS_tgkill, ::getpid(), ::gettid(), signal);
  // Should the signal still not end the process, the status says the same.
  ::_exit(128 + signal);
}

void ReleaseStopSignals() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  SetStopActions(action);
}

}  // namespace zuduvora::platform
