// The signals that end a run from outside: Ctrl-C (SIGINT), kill (SIGTERM),
// a closed terminal (SIGHUP), Ctrl-\ (SIGQUIT).
//
// While they are caught, such a signal only marks itself pending; the run
// notices, takes back what it changed, and ends as the signal would have
// ended it, so that its parent sees the signal (status 128 + n from a
// shell).  A signal that was ignored when the tool started stays ignored,
// as under nohup.

#ifndef ZUDUVORA_PLATFORM_INTERRUPT_H_
#define ZUDUVORA_PLATFORM_INTERRUPT_H_

#include <signal.h>

namespace zuduvora::platform {

// A file-size limit (ulimit -f) makes a write fail instead of killing the
// process, so that a block beyond it is taken back like one on a full disk.
void IgnoreFileSizeLimit();

// From here on the signals above are caught and marked pending.  Blocking
// calls that they interrupt return EINTR.
void CatchInterrupts();

// True when one of them arrived since CatchInterrupts.
bool InterruptPending();

// `cleanup`, when set, runs just before the process ends by a signal: it
// may only call what is safe in a signal handler.
void SetInterruptCleanup(void (*cleanup)());

// Ends the process by the pending signal, with its default action.
[[noreturn]] void EndByInterrupt();

// Gives the signals their former actions back; one that arrived meanwhile
// ends the process now.
void ReleaseInterrupts();

// Calls `call(context)`, a call that may wait long (for a lock), so that a
// signal pending before it or arriving while it waits ends the wait at once:
// false then, and `call` may not have run or may have been cut short; true
// with its result in `*result` otherwise.  Only on the main thread, and
// `call` must own nothing that a cut-short call would leak.
[[nodiscard]] bool CallInterruptibly(int (*call)(void* context), void* context,
                                     int* result);

// While one lives, threads started by this thread have the signals above
// blocked, so that they always reach the main thread.
class InterruptsBlockedForNewThreads {
 public:
  InterruptsBlockedForNewThreads();
  ~InterruptsBlockedForNewThreads();
  InterruptsBlockedForNewThreads(const InterruptsBlockedForNewThreads&) =
      delete;
  InterruptsBlockedForNewThreads& operator=(
      const InterruptsBlockedForNewThreads&) = delete;

 private:
  sigset_t former_;
};

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_INTERRUPT_H_
