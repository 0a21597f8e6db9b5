// The stop signals, which end a run from outside: every signal whose default
// action ends the process, but SIGKILL and the two the tool ignores itself
// (SIGXFSZ, SIGPIPE), 32 and 33 among them; a fault's signal (SIGSEGV,
// SIGBUS...) only when another process sent it.  While they are caught, one only marks itself
// pending.  A signal ignored when the tool started stays ignored.

#ifndef ZUDUVORA_PLATFORM_STOP_SIGNALS_H_
#define ZUDUVORA_PLATFORM_STOP_SIGNALS_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace zuduvora::platform {

// Whether `signal`, of origin `code` (siginfo's si_code) from process
// `sender`, stops the run, the tool being process `self`.
bool StopsTheRun(int signal, int code, pid_t sender, pid_t self);
// From here on the stop signals are caught; blocking calls that they
// interrupt return EINTR.
void CatchStopSignals();
// The first of them that arrived since CatchStopSignals, 0 for none.
int PendingStopSignal();
inline bool StopSignalPending() { return PendingStopSignal() != 0; }

// The name of `signal` as kill -l gives it, "SIG" before it: "SIGINT",
// "SIGRTMIN+3", in `buffer`.
inline constexpr size_t kSignalNameBytes = 16;
std::string_view SignalName(int signal,
                            std::span<char, kSignalNameBytes> buffer);
// The C library's description of `signal` ("Interrupt"), "Real-time
// signal" for one it does not name.
std::string_view SignalDescription(int signal);
// Ends the process by the pending signal, with its default action, so that
// its parent sees the signal.  Writes nothing.
[[noreturn]] void EndByStopSignal();
// Gives the signals caught their default actions back.  One that arrived
// before stays pending, for the caller to end by.
void ReleaseStopSignals();

// The stop signals, those of faults with them or not.  A thread that
// leaves the stop signals to the main thread blocks them without the
// faults': a fault blocked in the thread that makes it would end the
// process before any handler could see it.  The set holds neither 32 nor
// 33, which the C library unblocks in every thread it starts: such a thread
// blocks them first with BlockKeptStopSignals.
sigset_t StopSignalSet(bool faults);
void BlockKeptStopSignals();

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_STOP_SIGNALS_H_
