// A test-only library, loaded with LD_PRELOAD into the tool, that counts the
// tool's I/O calls and allocations and makes one of them misbehave: its
// configuration and the decision for each call.  The shims that pass the C
// library's calls on are in fault_io_shims.cc and fault_alloc_shims.cc, the
// model of what a power loss keeps in durability_model.h.
//
//   ZUDUVORA_FI_NTH=N         the N-th counted call (1-based) misbehaves; for
//                             nomem, the N-th counted allocation
//   ZUDUVORA_FI_KIND=K        eio, enospc, eacces, enoent, einval, enolck,
//                             enomem: the call fails with that errno;
//                             short: a read or write does half of what was
//                             asked (at least one byte, if any was asked);
//                             eintr: a call that may wait (open, read, write,
//                             writev, flock, ftruncate, fsync, fdatasync,
//                             close) fails with EINTR before doing anything;
//                             full: the disk fills up: a write to a file does
//                             half of what was asked, and every later write
//                             to a file fails with ENOSPC;
//                             crash: the process is killed (SIGKILL) before
//                             the call is done;
//                             powerloss: like crash, after all that was not
//                             yet durable is thrown away (see LosePower);
//                             powerloss-large: likewise, but a file of more
//                             than 64 KiB keeps all that was written to it:
//                             the disk wrote back the large files' data, not
//                             the small files' nor the directories';
//                             nomem: the allocation fails (NULL with ENOMEM,
//                             MAP_FAILED for an anonymous mmap);
//                             sigterm: SIGTERM is raised, then the call goes
//                             on as if nothing happened;
//                             kill: another process sends the signal
//                             ZUDUVORA_FI_SIGNAL, as kill(1) does, and once
//                             it has, the call goes on;
//                             segv: the tool faults, by writing to memory it
//                             may only read;
//                             shrink: a read or a mapping of a regular file
//                             first cuts that file to half its length, as a
//                             log cut while it is read
//                             grow: the N-th call first appends to PATH (see
//                             ZUDUVORA_FI_CUT) the whole lines of its first
//                             quarter, as a log that grows while it is read
//                             shrink-tail: the N-th call first cuts PATH
//                             where its last line begins, so that the cut
//                             mostly stays within the file's last page
//                             rewrite: the N-th call first empties PATH and
//                             writes it anew, as long as before, with every
//                             digit one higher (9 becomes 0), as a log copied
//                             away, emptied and written again
//                             replace: the N-th call first renames
//                             ZUDUVORA_FI_WITH onto PATH, as another program
//                             replaces a name at once; where that fails (or
//                             either is not set) the process aborts
//                             replace-eio: likewise, and then the call fails
//                             with EIO, as a look that fails while the name
//                             is replaced
//                             relink: from the N-th call on, each time a
//                             removal (unlink, unlinkat) leaves nothing at
//                             PATH, a symbolic link to ZUDUVORA_FI_WITH is
//                             put back there at once, as a program bent on
//                             holding the name; at most 32 times, so that a
//                             tool that never gives up still ends
//   ZUDUVORA_FI_WITH=P        for replace, the name put in PATH's place; for
//                             relink, the target of the link put back
//   ZUDUVORA_FI_SIGNAL=S      for kill: the signal's number
//   ZUDUVORA_FI_APPEND=PATH   for kill: the other process first appends a
//                             line to PATH, as a program that ignores locks
//   ZUDUVORA_FI_CUT=PATH      for shrink: whatever the N-th call is, it
//                             first cuts PATH to half its length; the file
//                             grow, shrink-tail, rewrite, replace and relink
//                             act on
//   ZUDUVORA_FI_THEN=NAME     once the N-th call has misbehaved, the next
//                             counted call of that name (e.g. ftruncate) fails
//                             with EPERM, as on an append-only file
//   ZUDUVORA_FI_COUNT_FILE=F  F holds the number of counted calls and of
//                             counted allocations, two decimals; the tool ends
//                             with _exit, so F is a shared mapping, up to date
//                             after every call
//   ZUDUVORA_FI_TRACE_FILE=F  F receives one line per counted call: its name
//                             and the file it is on
//
// What the library tells of the tool's lock waits, and the clock it may
// set for it, are in fault_seams.cc.
//
// Counted calls: open, openat, creat, read, pread, mmap of a file, write,
// writev, pwrite,
// lseek, fstat, fstatat, statx, flock, ftruncate, fsync, fdatasync,
// sync_file_range, unlink, unlinkat, rename, renameat, renameat2,
// readlinkat, close (and their 64-bit names).  Writes to the console
// (descriptors 1 and 2) are counted, but only short, eintr, crash and
// powerloss apply to them: a console that fails loses text the checks need,
// and the tool cannot report on it anyway.
//
// Counted allocations: malloc, calloc, realloc, reallocarray, posix_memalign,
// aligned_alloc, memalign, valloc, pvalloc and anonymous mmap, from the first
// write to descriptor 1 on, so that the C++ runtime's start-up is left alone.
// The library's own bookkeeping and tracing are not counted.

#ifndef ZUDUVORA_TESTS_FAULT_FAULT_DECISION_H_
#define ZUDUVORA_TESTS_FAULT_FAULT_DECISION_H_

#include <fcntl.h>
#include <signal.h>

#include <cstddef>

#include "fault/durability_model.h"

namespace zuduvora::fault {

enum class Kind {
  kNone,
  kErrno,
  kShort,
  kEintr,
  kFull,
  kCrash,
  kPowerLoss,
  kNoMemory,
  kSignal,
  kSentSignal,
  kSegv,
  kShrink,
  kGrow,
  kShrinkTail,
  kRewrite,
  kReplace,
  kRelink
};

// What a counted call is on, for the trace.
struct Target {
  int fd = AT_FDCWD;
  const char* path = nullptr;  // with fd as its directory
};

// How a counted call may misbehave.
enum class Call {
  kPlain,      // fails, or not
  kBlocking,   // may wait, so can also be interrupted
  kTransfer,   // a read: can also be interrupted or short
  kConsole,    // a write to descriptor 1 or 2: interrupted or short only
  kFileWrite,  // a write to a file: can also meet a full disk
  kMap,        // a mapping of a file: fails, or not, and can meet a cut file
};

// Holds the lock on the decision's and the durability model's state, with
// every signal blocked (a handler that jumps out of a call would leave it
// locked), and with the library's own allocations left uncounted.
class StateLock {
 public:
  StateLock();
  // A signal that arrived meanwhile is handled as the mask is restored,
  // after the unlock.
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  const bool own_;
  sigset_t mask_;
};

// The durability model, kept only under powerloss (Tracking()).
DurabilityModel& Model();
bool Tracking();

// Whether `target` is a coverage build's counter file, which passes
// untouched.  Allocates nothing.
bool IsCoverageFile(Target target);

// What the current call `name` on `target` should do; kills the process for
// crash and powerloss.  Returns kErrno with errno set for a failure of the
// call, kShort for a transfer to be cut to half.
Kind Decide(const char* name, Target target, Call call);

// The kind of a write to `fd`; a write to descriptor 1 starts the counting
// of allocations.
Call WriteCall(int fd);

// Called after a removal by the tool succeeded: puts the link back for
// relink.
void AfterRemoval();

// True when this allocation is to fail, with errno set.
bool FailAllocation();

}  // namespace zuduvora::fault

#endif  // ZUDUVORA_TESTS_FAULT_FAULT_DECISION_H_
