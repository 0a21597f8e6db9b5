#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/stop_signals.h"

namespace zuduvora::platform {
namespace {

// Calls `call` again while it fails with EINTR: a signal that ends nothing.
// Where `stoppable`, a pending stop signal ends the calls instead, as a
// failure with EINTR.
template <typename Call>
auto Retried(Call call, bool stoppable = false) -> decltype(call()) {
  for (;;) {
    if (stoppable && StopSignalPending()) {
      errno = EINTR;
      return -1;
    }
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

constexpr int kWritePieces = 64;

// Writes `pieces` from `*piece`, after its first `*piece_at` bytes, in one
// writev of at most kWritePieces of them and `max_bytes`; moves the two
// past what was written.  Returns the bytes written, 0 when there are none
// to write, or -1 with errno (ENOSPC for a write of nothing).
ssize_t WriteSome(int fd, std::span<const std::string_view> pieces,
                  size_t* piece, size_t* piece_at, size_t max_bytes,
                  bool stoppable) {
  iovec parts[kWritePieces];
  int count = 0;
  size_t bytes = 0;
  for (size_t k = *piece, at = *piece_at;
       k < pieces.size() && count < kWritePieces && bytes < max_bytes;
       ++k, at = 0) {
    const size_t size = std::min(pieces[k].size() - at, max_bytes - bytes);
    if (size == 0) continue;
    parts[count++] = {const_cast<char*>(pieces[k].data() + at), size};
    bytes += size;
  }
  if (count == 0) return 0;
  const ssize_t n =
      Retried([&] { return ::writev(fd, parts, count); }, stoppable);
  if (n == 0) errno = ENOSPC;
  if (n <= 0) return -1;
  for (size_t left = static_cast<size_t>(n); left > 0;
       ++*piece, *piece_at = 0) {
    const size_t rest = pieces[*piece].size() - *piece_at;
    if (left < rest) {
      *piece_at += left;
      break;
    }
    left -= rest;
  }
  return n;
}

bool InspectWith(int dir, const char* name, int flags, FileInfo* info) {
  struct statx st;
  if (::statx(dir, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS,
              &st) != 0) {
    return false;
  }
  info->Device = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  info->Inode = st.stx_ino;
  info->Size = st.stx_size;
  info->Modified = st.stx_mtime.tv_sec * 1'000'000'000 + st.stx_mtime.tv_nsec;
  info->Changed = st.stx_ctime.tv_sec * 1'000'000'000 + st.stx_ctime.tv_nsec;
  info->Links = st.stx_nlink;
  info->Owner = st.stx_uid;
  info->Group = st.stx_gid;
  info->Mode = st.stx_mode;
  return true;
}

// As Inspect, with fstat.
bool InspectLog(int fd, FileInfo* info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  info->Device = (uint64_t{major(st.st_dev)} << 32) | minor(st.st_dev);
  info->Inode = st.st_ino;
  info->Size = static_cast<uint64_t>(st.st_size);
  info->Modified = st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec;
  info->Changed = st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec;
  info->Mode = st.st_mode;
  return true;
}

}  // namespace

uid_t EffectiveUser() { return ::geteuid(); }

Status OpenAt(int dir, const char* path, Access access, Opening opening,
              FileHandle* file, mode_t mode) {
  int flags = static_cast<int>(access) | O_CLOEXEC;
  if (opening != Opening::kFollowingLinks) flags |= O_NOFOLLOW | O_NONBLOCK;
  if (opening == Opening::kCreating) flags |= O_CREAT | O_EXCL;
  const int fd = Retried([&] { return ::openat(dir, path, flags, mode); });
  if (fd < 0) return Status::LastError();
  file->Reset(fd);
  return {};
}

Status InputFile::Open(const std::string& path) {
  path_ = path;
  FileHandle file;
  // "-" opened by its name serves a pipe, and a redirected file from its
  // start.
  const char* const name = path == "-" ? "/dev/stdin" : path.c_str();
  Status status = OpenAt(AT_FDCWD, name, Access::kReadOnly,
                         Opening::kFollowingLinks, &file);
  if (!status.ok()) return status;
  if (!InspectLog(file.fd(), &opened_)) return Status::LastError();
  if (opened_.IsDirectory()) return Status::Error(EISDIR);
  if (opened_.IsRegular()) {
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  file_ = std::move(file);
  return {};
}

size_t InputFile::Read(char* buffer, size_t capacity) {
  // A stop signal ends the reading as the end of the input would, also a
  // read that waits (a pipe).
  const ssize_t n =
      Retried([&] { return ::read(file_.fd(), buffer, capacity); }, true);
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EINTR) return 0;
  RaiseFault(FaultKind::kInOutError, Status::LastError().About(path_));
}

size_t InputFile::ReadAt(char* buffer, size_t capacity, uint64_t offset) const {
  const ssize_t n = Retried([&] {
    return ::pread(file_.fd(), buffer, capacity, static_cast<off_t>(offset));
  });
  if (n < 0)
    RaiseFault(FaultKind::kInOutError, Status::LastError().About(path_));
  return static_cast<size_t>(n);
}

bool InputFile::Unchanged() const {
  FileInfo now;
  if (!InspectLog(file_.fd(), &now)) {
    RaiseFault(FaultKind::kInOutError, Status::LastError().About(path_));
  }
  return now.SameFile(opened_) && now.Size == opened_.Size &&
         now.Modified == opened_.Modified && now.Changed == opened_.Changed;
}

void InputFile::Close() {
  // After a close that failed with EINTR the descriptor is gone on Linux;
  // the data was only read, so nothing is lost.
  if (::close(file_.Release()) != 0 && errno != EINTR) {
    RaiseFault(FaultKind::kInOutError, Status::LastError().About(path_));
  }
}

void FileHandle::Reset(int fd) {
  // After a failed close the descriptor is gone on Linux; what mattered was
  // synced before.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Inspect(int fd, FileInfo* info) {
  return InspectWith(fd, "", AT_EMPTY_PATH, info);
}

bool InspectAt(int dir, const char* name, FileInfo* info) {
  return InspectWith(dir, name, AT_SYMLINK_NOFOLLOW, info);
}

Status Directory::Open(const std::string& path) {
  FileHandle file;
  Status status = OpenAt(AT_FDCWD, path.empty() ? "." : path.c_str(),
                         Access::kLookAt, Opening::kFollowingLinks, &file);
  if (!status.ok()) return status;
  if (!Inspect(file.fd(), &info_)) return Status::LastError();
  if (!info_.IsDirectory()) return Status::Error(ENOTDIR);
  handle_ = std::move(file);
  return {};
}

bool Directory::Sync() {
  if (!sync_opened_) {
    const Status status = OpenAt(fd(), ".", Access::kReadOnly,
                                 Opening::kFollowingLinks, &sync_handle_);
    errno = status.error();
    if (!status.ok() && errno != EACCES) return false;
    sync_opened_ = true;
  }
  return !sync_handle_.IsOpen() || SyncFile(sync_handle_.fd());
}

int64_t ReadLink(int link, char* target, size_t size) {
  const ssize_t length = ::readlinkat(link, "", target, size - 1);
  if (length < 0) return -1;
  if (static_cast<size_t>(length) == size - 1) {  // perhaps cut short
    errno = ENAMETOOLONG;
    return -1;
  }
  target[length] = '\0';
  return length;
}

void MakeBlocking(int fd) {
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
}

Status LockFile(int fd) {
  // Tried again every few milliseconds rather than waited for in the
  // kernel, so that a stop signal that arrived just before the sleep is
  // seen at the next try.
  constexpr timespec kRetryAfter = {0, 2'000'000};
  for (;;) {
    if (Retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }, true) == 0) {
      return {};
    }
    if (errno != EWOULDBLOCK) return Status::LastError();
    (void)::nanosleep(&kRetryAfter, nullptr);
  }
}

bool NoLocks(const Status& lock) {
  return lock.error() == ENOLCK || lock.error() == EINVAL ||
         lock.error() == EOPNOTSUPP;
}

bool TryLockFile(int fd) {
  return Retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
}

int64_t ReadFully(int fd, uint64_t offset, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = Retried([&] {
      return ::pread(fd, buffer + done, size - done,
                     static_cast<off_t>(offset + done));
    });
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

Status WriteFully(int fd, std::span<const std::string_view> pieces,
                  WriteProgress* progress) {
  if (progress->Written == 0) {
    // The text is appended: it begins at the end of a regular file.
    struct stat st;
    progress->Start =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  }
  size_t piece = 0;
  size_t piece_at = 0;
  for (;;) {
    const ssize_t n =
        WriteSome(fd, pieces, &piece, &piece_at, kWriteBytes, true);
    if (n == 0) return {};
    if (n < 0) return Status::LastError();
    progress->Written += static_cast<uint64_t>(n);
    if (progress->Start >= 0 &&
        progress->Written - progress->WrittenBack >= kWriteBackBytes) {
      // Only a start: the sync that follows decides, and reports what failed.
      ::sync_file_range(
          fd, static_cast<off_t>(progress->Start + progress->WrittenBack),
          static_cast<off_t>(progress->Written - progress->WrittenBack),
          SYNC_FILE_RANGE_WRITE);
      progress->WrittenBack = progress->Written;
    }
  }
}

void WriteAll(int fd, std::span<const std::string_view> pieces) {
  size_t piece = 0;
  size_t piece_at = 0;
  while (WriteSome(fd, pieces, &piece, &piece_at, SIZE_MAX, false) > 0) {
  }
}

bool SyncFile(int fd) {
  if (Retried([&] { return ::fsync(fd); }) == 0) return true;
  if (errno != EINVAL) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

bool TruncateFile(int fd, uint64_t length) {
  return Retried([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }) ==
         0;
}

bool RemoveName(const Directory& dir, const char* name) {
  return ::unlinkat(dir.fd(), name, 0) == 0;
}

}  // namespace zuduvora::platform
