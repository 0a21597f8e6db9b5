// The fault library's shims of the C library's I/O calls: each asks Decide
// what to do, tells the durability model around a call that changes what
// is on disk, and passes the call on.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "fault/durability_model.h"
#include "fault/fault_decision.h"
#include "fault/fault_seams.h"
#include "fault/fault_system.h"

namespace {

using namespace zuduvora::fault;

// Rounds down but never turns a non-empty request into zero: 0 gives 0, 1 gives 1, 7 gives 3. A
// shortened read of zero bytes would look like end of file to the caller.
size_t Half(size_t n) { return n == 0 ? 0 : std::max<size_t>(1, n / 2); }

// Any kind but kNone ends the open with -1 before the file system is touched. Otherwise the model
// is consulted on both sides of the real call, each time under its own StateLock.
int OpenVia(const char* name, int dirfd, const char* path, int flags,
            mode_t mode) {
  if (Decide(name, {dirfd, path}, Call::kBlocking) != Kind::kNone) return -1;
  // Opens for reading only and opens of coverage files never reach the model; for them `before`
  // stays default-built and unused.
  const bool track =
      Tracking() && OpensForWriting(flags) && !IsCoverageFile({dirfd, path});
  BeforeOpen before;
  if (track) {
    StateLock lock;
    before = LookBeforeOpen(dirfd, path, flags);
    // The directory gains an entry only if O_CREAT is set and no regular file was found there.
    // Opening an existing file leaves its entry alone, so the model is not told of a change.
    if ((flags & O_CREAT) && !before.regular) {
      Model().BeforeEntryChange(EntryOf(dirfd, path));
    }
  }
  // The lock's scope has ended, so an open that blocks, as on a FIFO, does not hold it.
  int fd = Sys().openat(dirfd, path, flags, mode);
  if (fd >= 0 && track) {
    // The model's own work may disturb errno, so the caller is given back the value left by the
    // real call.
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

// `offset` is a pointer so that null can mean "use the file position"; every off_t value, 0
// included, remains a real offset for pread. A kShort decision still reads, asking for half: 4096
// becomes 2048.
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

// A short write really writes: with kShort, a 10-byte request passes on the first 5 bytes and
// returns the system's own count, so the caller can resume from there. The model is not called
// here; it hears of a descriptor after a tracked open and after a successful sync.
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
  // Only a sync that succeeded reaches the model. After an injected or real failure it still holds
  // the file as not newly synced.
  if (rc == 0 && Tracking()) {
    StateLock lock;
    Model().AfterSync(fd);
  }
  return rc;
}

int UnlinkVia(const char* name, int dirfd, const char* path, int flags) {
  if (Decide(name, {dirfd, path}, Call::kPlain) != Kind::kNone) return -1;
  std::optional<FileKey> key;
  // Directory removals skip this block, which leaves `key` empty and so also skips Forget below.
  if (Tracking() && (flags & AT_REMOVEDIR) == 0) {
    StateLock lock;
    std::optional<Entry> entry = EntryOf(dirfd, path);
    Model().BeforeEntryChange(entry);
    // The key has to be read while the path still names the file; after the unlink there is
    // nothing left to look up.
    if (entry) key = KeyAt(entry->Path());
  }
  int rc = Sys().unlinkat(dirfd, path, flags);
  if (rc == 0 && key) {
    StateLock lock;
    Model().Forget(key);
  }
  // Runs for every successful removal, directories included and whether or not tracking is on, and
  // after the lock above is released.
  if (rc == 0) AfterRemoval();
  return rc;
}

// Decide sees only the old path, so the destination plays no part in choosing a fault.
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
    // Both keys are taken before the rename: afterwards the old path no longer leads to the moved
    // file, and the new path no longer leads to the one it replaced.
    if (from) moved = KeyAt(from->Path());
    if (to) replaced = KeyAt(to->Path());
  }
  // Zero flags go through renameat, even when the caller used renameat2.
  int rc = flags ? Sys().renameat2(old_dir, old_path, new_dir, new_path, flags)
                 : Sys().renameat(old_dir, old_path, new_dir, new_path);
  // Tracking is asked again because it may have changed during the call. If it has just begun, all
  // four optionals are empty and neither step below does anything.
  if (rc == 0 && Tracking()) {
    StateLock lock;
    // The keys are equal when both paths name the same file, as with two hard links or a rename
    // onto itself. That file still exists and must not be forgotten.
    if (replaced != moved) Model().Forget(replaced);
    if (moved && to) {
      Model().MovedTo(*moved, to->Path());
    }
  }
  return rc;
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

// Reports itself as "open", so a decision made by name covers both variants. The other 64-bit
// shims share their plain counterpart's name in the same way.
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

// Equivalent to open with these three flags, and presented to Decide under that name.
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
    // Worked example: pieces of 3, 10 and 5 bytes total 18, so 9 are kept. The loop below takes
    // all 3, then 6 of the 10, and passes on two pieces.
    for (int i = 0; i < count; ++i) total += iov[i].iov_len;
    size_t keep = Half(total);
    // The count check above guarantees that the pieces fit. A separate array is needed because the
    // caller's is const and must stay unchanged.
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
  // The cast below hands the caller's buffer over as a struct stat; a platform where the sizes
  // differ fails to compile instead of having the wrong amount filled in.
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
  // With AT_EMPTY_PATH and an empty path, statx describes `dir` itself, so Decide is given the
  // bare descriptor. The real call still receives the original arguments.
  const Target target = (flags & AT_EMPTY_PATH) && path[0] == '\0'
                            ? Target{dir, nullptr}
                            : Target{dir, path};
  if (Decide("statx", target, Call::kPlain) != Kind::kNone) return -1;
  return Sys().statx(dir, path, flags, mask, st);
}

// Unlike its neighbours, passes the call to FlockTelling rather than straight to Sys().
int flock(int fd, int operation) noexcept {
  if (Decide("flock", {fd}, Call::kBlocking) != Kind::kNone) return -1;
  return FlockTelling(fd, operation);
}

int ftruncate(int fd, off_t length) noexcept {
  if (Decide("ftruncate", {fd}, Call::kBlocking) != Kind::kNone) return -1;
  return Sys().ftruncate(fd, length);
}

int ftruncate64(int fd, off_t length) noexcept {
  if (Decide("ftruncate", {fd}, Call::kBlocking) != Kind::kNone) return -1;
  return Sys().ftruncate(fd, length);
}

// Differs from fdatasync only in the name given to Decide and the real call made; the model treats
// a success of either alike.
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
  // An injected failure still closes the descriptor for real, otherwise it would leak: a caller on
  // Linux must not retry close. errno is kept across that call so that the caller sees the
  // injected error, not one from the real close.
  if (Decide("close", {fd}, Call::kBlocking) != Kind::kNone) {
    // Linux frees the descriptor whatever close answers.
    const int error = errno;
    Sys().close(fd);
    errno = error;
    return -1;
  }
  return Sys().close(fd);
}

}  // extern "C"
