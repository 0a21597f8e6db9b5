// The signals that end a run from outside -- Ctrl-C (SIGINT), kill
// (SIGTERM), a closed terminal (SIGHUP), Ctrl-\ (SIGQUIT) -- while reports
// are written.
//
// While they are caught, such a signal only marks itself pending; the
// report being written is then cut back to its length before the block, and
// the process ends as the signal would have ended it, so that its parent
// sees the signal (status 128 + n from a shell).  A signal that was ignored
// when the tool started stays ignored, as under nohup.

#ifndef ZUDUVORA_PLATFORM_INTERRUPT_H_
#define ZUDUVORA_PLATFORM_INTERRUPT_H_

namespace zuduvora::platform {

// A file-size limit (ulimit -f) makes a write fail instead of killing the
// process, so that a block beyond it is cut back like one on a full disk.
void IgnoreFileSizeLimit();

// From here on the signals above are caught and marked pending.  Blocking
// calls that they interrupt return EINTR.
void CatchInterrupts();

// True when one of them arrived since CatchInterrupts.
bool InterruptPending();

// Ends the process by the pending signal, with its default action.
[[noreturn]] void EndByInterrupt();

// Gives the signals their former actions back; one that arrived meanwhile
// ends the process now.
void ReleaseInterrupts();

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_INTERRUPT_H_
