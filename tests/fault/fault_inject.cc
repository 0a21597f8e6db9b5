// A test-only library, loaded with LD_PRELOAD into the tool, that counts the
// tool's I/O calls and allocations and makes one of them misbehave.
//
//   ZUDUVORA_FI_NTH=N         the N-th counted call (1-based) misbehaves; for
//                             nomem, the N-th counted allocation
//   ZUDUVORA_FI_KIND=K        eio, enospc, eacces, enoent, einval, enolck:
//                             the call fails with that errno;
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
//                             shrink: a read of a regular file first cuts
//                             that file to half its length, as a log cut
//                             while it is read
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
// Counted calls: open, openat, creat, read, pread, write, writev, pwrite,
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

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fault/durability_model.h"
#include "fault/fault_system.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

using namespace zuduvora::fault;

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
  kShrink
};

std::atomic<long> g_calls{0};
std::atomic<long> g_allocations{0};
std::atomic<bool> g_console_started{false};
char* g_count_text = nullptr;  // "<20 digits> <20 digits>" in the count file
int g_trace_fd = -1;
long g_nth = -1;
Kind g_kind = Kind::kNone;
int g_errno = 0;
char g_then[32] = "";       // the call to fail after the N-th one, or ""
bool g_then_armed = false;  // the N-th call has misbehaved, g_then is next
bool g_disk_full = false;
bool g_large_files_kept = false;  // powerloss-large
// Set while the library allocates for itself, so that it counts nothing.
thread_local bool t_own_work = false;
// The tool calls from several threads.  The decision's and the durability
// model's state is kept under g_state_mutex, held with the stop signals
// blocked: a handler that jumps out of a call would leave it locked.
std::mutex g_state_mutex;

// Holds g_state_mutex, with the library's own allocations left uncounted.
class StateLock {
 public:
  StateLock() : own_(t_own_work) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &mask_);
    g_state_mutex.lock();
    t_own_work = true;
  }
  // A signal that arrived meanwhile is handled as the mask is restored,
  // after the unlock.
  ~StateLock() {
    const int saved = errno;
    t_own_work = own_;
    g_state_mutex.unlock();
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    errno = saved;
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  const bool own_;
  sigset_t mask_;
};

// The durability model, kept only under powerloss.
DurabilityModel& Model() {
  static DurabilityModel* model = new DurabilityModel;  // outlives every exit
  return *model;
}

bool Tracking() { return g_kind == Kind::kPowerLoss; }

// Decimal digits of `value` into `out[0..width)`, zero-padded; no library
// call, as this runs inside malloc.
void FormatDecimal(long value, char* out, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Racing stores from several threads may leave an older count for a moment;
// what the tests read is the last store, made after the tool's threads have
// ended, by its last call.
void StoreCounts() {
  if (g_count_text == nullptr) return;
  FormatDecimal(g_calls.load(), g_count_text, 20);
  FormatDecimal(g_allocations.load(), g_count_text + 21, 20);
}

void MapCountFile() {
  const char* file = getenv("ZUDUVORA_FI_COUNT_FILE");
  if (file == nullptr) return;
  constexpr size_t kBytes = 42;
  int fd = Sys().open(file, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (Sys().ftruncate(fd, kBytes) == 0) {
    void* map =
        Sys().mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      g_count_text = static_cast<char*>(map);
      memset(g_count_text, ' ', kBytes);
      g_count_text[kBytes - 1] = '\n';
      StoreCounts();
    }
  }
  Sys().close(fd);
}

[[noreturn]] void KillSelf() {
  for (;;) ::kill(::getpid(), SIGKILL);
}

// ---------------------------------------------------------------------------

__attribute__((constructor)) void Init() {
  (void)Sys();
  MapCountFile();
  if (const char* trace = getenv("ZUDUVORA_FI_TRACE_FILE")) {
    g_trace_fd = Sys().open(
        trace, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  }
  const char* nth = getenv("ZUDUVORA_FI_NTH");
  const char* kind = getenv("ZUDUVORA_FI_KIND");
  if (nth == nullptr || kind == nullptr) return;
  g_nth = atol(nth);
  struct {
    const char* name;
    Kind kind;
    int error;
  } const kinds[] = {
      {"eio", Kind::kErrno, EIO},
      {"enospc", Kind::kErrno, ENOSPC},
      {"eacces", Kind::kErrno, EACCES},
      {"enoent", Kind::kErrno, ENOENT},
      {"einval", Kind::kErrno, EINVAL},
      {"enolck", Kind::kErrno, ENOLCK},
      {"short", Kind::kShort, 0},
      {"eintr", Kind::kEintr, EINTR},
      {"full", Kind::kFull, ENOSPC},
      {"crash", Kind::kCrash, 0},
      {"powerloss", Kind::kPowerLoss, 0},
      {"powerloss-large", Kind::kPowerLoss, 0},
      {"nomem", Kind::kNoMemory, ENOMEM},
      {"sigterm", Kind::kSignal, 0},
      {"shrink", Kind::kShrink, 0},
  };
  for (const auto& k : kinds) {
    if (strcmp(kind, k.name) == 0) {
      g_kind = k.kind;
      g_errno = k.error;
    }
  }
  g_large_files_kept = strcmp(kind, "powerloss-large") == 0;
  if (const char* then = getenv("ZUDUVORA_FI_THEN")) {
    snprintf(g_then, sizeof(g_then), "%s", then);
  }
}

// What a counted call is on, for the trace.
struct Target {
  int fd = AT_FDCWD;
  const char* path = nullptr;  // with fd as its directory
};

void Trace(const char* name, Target target) {
  if (g_trace_fd < 0) return;
  t_own_work = true;
  std::string line = name;
  line += ' ';
  if (target.path == nullptr) {
    line += FdPath(target.fd);
  } else {
    if (target.fd != AT_FDCWD && target.path[0] != '/') {
      line += FdPath(target.fd) + "/";
    }
    line += target.path;
  }
  line += '\n';
  Sys().write(g_trace_fd, line.data(), line.size());
  line = std::string();
  t_own_work = false;
}

// How a counted call may misbehave.
enum class Call {
  kPlain,      // fails, or not
  kBlocking,   // may wait, so can also be interrupted
  kTransfer,   // a read: can also be interrupted or short
  kConsole,    // a write to descriptor 1 or 2: interrupted or short only
  kFileWrite,  // a write to a file: can also meet a full disk
};

// A coverage build's counter files, which the tool writes as it ends: they
// are no part of the job and pass untouched.  Allocates nothing.
bool IsCoverageFile(Target target) {
  constexpr char kSuffix[] = ".gcda";
  char path[PATH_MAX];
  const char* name = target.path;
  if (name == nullptr) {
    if (target.fd <= 2) return false;
    char link[32];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", target.fd);
    ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    name = path;
  }
  const size_t size = strlen(name);
  return size >= sizeof(kSuffix) - 1 &&
         strcmp(name + size - (sizeof(kSuffix) - 1), kSuffix) == 0;
}

Kind DecideLocked(const char* name, Target target, Call call, long n);

// What the current call should do; kills the process for crash and
// powerloss.  Returns kErrno with errno set for a failure of the call.
Kind Decide(const char* name, Target target, Call call) {
  if (IsCoverageFile(target)) return Kind::kNone;
  const long n = ++g_calls;
  StoreCounts();
  Trace(name, target);
  const Kind kind = DecideLocked(name, target, call, n);
  if (kind == Kind::kSignal) {
    // To the process, as kill(1) sends it, not to this thread.
    ::kill(::getpid(), SIGTERM);
    return Kind::kNone;
  }
  return kind;
}

// The part of Decide that reads and changes the shared state; kSignal asks
// the caller to raise SIGTERM once the state is unlocked.
Kind DecideLocked(const char* name, Target target, Call call, long n) {
  StateLock lock;
  if (g_then_armed && strcmp(name, g_then) == 0) {
    g_then_armed = false;
    errno = EPERM;
    return Kind::kErrno;
  }
  if (g_disk_full && call == Call::kFileWrite) {
    errno = ENOSPC;
    return Kind::kErrno;
  }
  if (n != g_nth) return Kind::kNone;
  Kind kind = g_kind;
  switch (kind) {
    case Kind::kNone:
    case Kind::kNoMemory:
      return Kind::kNone;
    case Kind::kSignal:
      return Kind::kSignal;
    case Kind::kShrink: {
      struct stat st;
      if (call == Call::kTransfer && target.path == nullptr &&
          Sys().fstat(target.fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ::truncate(FdPath(target.fd).c_str(), st.st_size / 2);
      }
      return Kind::kNone;
    }
    case Kind::kCrash:
      KillSelf();
    case Kind::kPowerLoss:
      Model().LosePower(g_large_files_kept);
      KillSelf();
    case Kind::kShort:
      if (call == Call::kPlain || call == Call::kBlocking) return Kind::kNone;
      break;
    case Kind::kFull:
      if (call != Call::kFileWrite) return Kind::kNone;
      g_disk_full = true;
      kind = Kind::kShort;
      break;
    case Kind::kErrno:
      if (call == Call::kConsole) return Kind::kNone;
      errno = g_errno;
      break;
    case Kind::kEintr:
      if (call == Call::kPlain) return Kind::kNone;
      errno = EINTR;
      kind = Kind::kErrno;
      break;
  }
  g_then_armed = g_then[0] != '\0';
  return kind;
}

size_t Half(size_t n) { return n == 0 ? 0 : std::max<size_t>(1, n / 2); }

Call WriteCall(int fd) {
  if (fd == 1) g_console_started = true;
  return fd == 1 || fd == 2 ? Call::kConsole : Call::kFileWrite;
}

int OpenVia(const char* name, int dirfd, const char* path, int flags,
            mode_t mode) {
  if (Decide(name, {dirfd, path}, Call::kBlocking) != Kind::kNone) return -1;
  const bool track =
      Tracking() && OpensForWriting(flags) && !IsCoverageFile({dirfd, path});
  BeforeOpen before;
  if (track) {
    StateLock lock;
    before = LookBeforeOpen(dirfd, path, flags);
    if ((flags & O_CREAT) && !before.regular) {
      Model().BeforeEntryChange(EntryOf(dirfd, path));
    }
  }
  int fd = Sys().openat(dirfd, path, flags, mode);
  if (fd >= 0 && track) {
    int saved = errno;
    StateLock lock;
    Model().AfterOpen(fd, before);
    errno = saved;
  }
  return fd;
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
}

ssize_t ReadVia(const char* name, int fd, void* buf, size_t count,
                const off_t* offset) {
  Kind kind = Decide(name, {fd}, Call::kTransfer);
  if (kind == Kind::kShort)
    count = Half(count);
  else if (kind != Kind::kNone)
    return -1;
  return offset ? Sys().pread(fd, buf, count, *offset)
                : Sys().read(fd, buf, count);
}

ssize_t WriteVia(const char* name, int fd, const void* buf, size_t count,
                 const off_t* offset) {
  Kind kind = Decide(name, {fd}, WriteCall(fd));
  if (kind == Kind::kShort)
    count = Half(count);
  else if (kind != Kind::kNone)
    return -1;
  return offset ? Sys().pwrite(fd, buf, count, *offset)
                : Sys().write(fd, buf, count);
}

int SyncVia(const char* name, int fd, int (*sync)(int)) {
  if (Decide(name, {fd}, Call::kBlocking) != Kind::kNone) return -1;
  int rc = sync(fd);
  if (rc == 0 && Tracking()) {
    StateLock lock;
    Model().AfterSync(fd);
  }
  return rc;
}

int UnlinkVia(const char* name, int dirfd, const char* path, int flags) {
  if (Decide(name, {dirfd, path}, Call::kPlain) != Kind::kNone) return -1;
  std::optional<FileKey> key;
  if (Tracking() && (flags & AT_REMOVEDIR) == 0) {
    StateLock lock;
    std::optional<Entry> entry = EntryOf(dirfd, path);
    Model().BeforeEntryChange(entry);
    if (entry) key = KeyAt(entry->Path());
  }
  int rc = Sys().unlinkat(dirfd, path, flags);
  if (rc == 0 && key) {
    StateLock lock;
    Model().Forget(key);
  }
  return rc;
}

int RenameVia(const char* name, int old_dir, const char* old_path, int new_dir,
              const char* new_path, unsigned flags) {
  if (Decide(name, {old_dir, old_path}, Call::kPlain) != Kind::kNone) return -1;
  std::optional<Entry> from, to;
  std::optional<FileKey> moved, replaced;
  if (Tracking()) {
    StateLock lock;
    from = EntryOf(old_dir, old_path);
    to = EntryOf(new_dir, new_path);
    Model().BeforeEntryChange(from);
    Model().BeforeEntryChange(to);
    if (from) moved = KeyAt(from->Path());
    if (to) replaced = KeyAt(to->Path());
  }
  int rc = flags ? Sys().renameat2(old_dir, old_path, new_dir, new_path, flags)
                 : Sys().renameat(old_dir, old_path, new_dir, new_path);
  if (rc == 0 && Tracking()) {
    StateLock lock;
    if (replaced != moved) Model().Forget(replaced);
    if (moved && to) {
      Model().MovedTo(*moved, to->Path());
    }
  }
  return rc;
}

// True when this allocation is to fail.
bool FailAllocation() {
  if (!g_console_started || t_own_work) return false;
  const long n = ++g_allocations;
  StoreCounts();
  if (g_kind != Kind::kNoMemory || n != g_nth) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenVia("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenVia("open", AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenVia("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenVia("openat", dir, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  return OpenVia("open", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return OpenVia("open", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

ssize_t read(int fd, void* buf, size_t count) {
  return ReadVia("read", fd, buf, count, nullptr);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  return ReadVia("pread", fd, buf, count, &offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  return ReadVia("pread", fd, buf, count, &offset);
}

ssize_t write(int fd, const void* buf, size_t count) {
  return WriteVia("write", fd, buf, count, nullptr);
}

ssize_t writev(int fd, const iovec* iov, int count) {
  Kind kind = Decide("writev", {fd}, WriteCall(fd));
  if (kind == Kind::kShort) {
    // The system's own EINVAL for a count it would not take.
    if (count < 0 || count > IOV_MAX) return Sys().writev(fd, iov, count);
    // Half of what was asked, cut inside a piece where it falls there.
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += iov[i].iov_len;
    size_t keep = Half(total);
    iovec shorter[IOV_MAX];
    int kept = 0;
    for (; kept < count && keep > 0; ++kept) {
      const size_t size = std::min(keep, iov[kept].iov_len);
      shorter[kept] = {iov[kept].iov_base, size};
      keep -= size;
    }
    return Sys().writev(fd, shorter, kept);
  }
  if (kind != Kind::kNone) return -1;
  return Sys().writev(fd, iov, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  return WriteVia("pwrite", fd, buf, count, &offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  return WriteVia("pwrite", fd, buf, count, &offset);
}

off_t lseek(int fd, off_t offset, int whence) noexcept {
  if (Decide("lseek", {fd}, Call::kPlain) != Kind::kNone) return -1;
  return Sys().lseek(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) noexcept {
  if (Decide("lseek", {fd}, Call::kPlain) != Kind::kNone) return -1;
  return Sys().lseek(fd, offset, whence);
}

int fstat(int fd, struct stat* st) noexcept {
  if (Decide("fstat", {fd}, Call::kPlain) != Kind::kNone) return -1;
  return Sys().fstat(fd, st);
}

int fstat64(int fd, struct stat64* st) noexcept {
  static_assert(sizeof(struct stat64) == sizeof(struct stat));
  if (Decide("fstat", {fd}, Call::kPlain) != Kind::kNone) return -1;
  return Sys().fstat(fd, reinterpret_cast<struct stat*>(st));
}

int fstatat(int dir, const char* path, struct stat* st, int flags) noexcept {
  if (Decide("fstatat", {dir, path}, Call::kPlain) != Kind::kNone) return -1;
  return Sys().fstatat(dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st,
              int flags) noexcept {
  if (Decide("fstatat", {dir, path}, Call::kPlain) != Kind::kNone) return -1;
  return Sys().fstatat(dir, path, reinterpret_cast<struct stat*>(st), flags);
}

int statx(int dir, const char* path, int flags, unsigned mask,
          struct statx* st) noexcept {
  const Target target = (flags & AT_EMPTY_PATH) && path[0] == '\0'
                            ? Target{dir, nullptr}
                            : Target{dir, path};
  if (Decide("statx", target, Call::kPlain) != Kind::kNone) return -1;
  return Sys().statx(dir, path, flags, mask, st);
}

int flock(int fd, int operation) noexcept {
  if (Decide("flock", {fd}, Call::kBlocking) != Kind::kNone) return -1;
  return Sys().flock(fd, operation);
}

int ftruncate(int fd, off_t length) noexcept {
  if (Decide("ftruncate", {fd}, Call::kBlocking) != Kind::kNone) return -1;
  return Sys().ftruncate(fd, length);
}

int ftruncate64(int fd, off_t length) noexcept {
  if (Decide("ftruncate", {fd}, Call::kBlocking) != Kind::kNone) return -1;
  return Sys().ftruncate(fd, length);
}

int fsync(int fd) { return SyncVia("fsync", fd, Sys().fsync); }

int fdatasync(int fd) { return SyncVia("fdatasync", fd, Sys().fdatasync); }

// Starts write-back only: nothing becomes durable by it.
int sync_file_range(int fd, off_t offset, off_t bytes, unsigned flags) {
  if (Decide("sync_file_range", {fd}, Call::kPlain) != Kind::kNone) return -1;
  return Sys().sync_file_range(fd, offset, bytes, flags);
}

int unlink(const char* path) noexcept {
  return UnlinkVia("unlink", AT_FDCWD, path, 0);
}

int unlinkat(int dir, const char* path, int flags) noexcept {
  return UnlinkVia("unlinkat", dir, path, flags);
}

int rename(const char* from, const char* to) noexcept {
  return RenameVia("rename", AT_FDCWD, from, AT_FDCWD, to, 0);
}

int renameat(int from_dir, const char* from, int to_dir,
             const char* to) noexcept {
  return RenameVia("renameat", from_dir, from, to_dir, to, 0);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned flags) noexcept {
  return RenameVia("renameat2", from_dir, from, to_dir, to, flags);
}

ssize_t readlinkat(int dir, const char* path, char* buf, size_t size) noexcept {
  if (Decide("readlinkat", {dir, path}, Call::kPlain) != Kind::kNone) return -1;
  return Sys().readlinkat(dir, path, buf, size);
}

int close(int fd) {
  if (Decide("close", {fd}, Call::kBlocking) != Kind::kNone) {
    // Linux frees the descriptor whatever close answers.
    const int error = errno;
    Sys().close(fd);
    errno = error;
    return -1;
  }
  return Sys().close(fd);
}

void* malloc(size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) noexcept {
  // realloc(block, 0) frees and allocates nothing.
  if (size != 0 && FailAllocation()) return nullptr;
  return __libc_realloc(block, size);
}

void* reallocarray(void* block, size_t count, size_t size) noexcept {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, bytes);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  const int saved = errno;
  void* block = FailAllocation() ? nullptr : __libc_memalign(alignment, size);
  errno = saved;
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_memalign(alignment, size);
}

void* valloc(size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_valloc(size);
}

void* pvalloc(size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_pvalloc(size);
}

void* mmap(void* address, size_t length, int prot, int flags, int fd,
           off_t offset) noexcept {
  if ((flags & MAP_ANONYMOUS) && FailAllocation()) return MAP_FAILED;
  return Sys().mmap(address, length, prot, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int prot, int flags, int fd,
             off_t offset) noexcept {
  return mmap(address, length, prot, flags, fd, offset);
}

}  // extern "C"
