#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/fault.h"
#include "platform/interrupt.h"

namespace zuduvora::platform {
namespace {

OpenCode CodeOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return OpenCode::kPathNotFound;
    case EEXIST:
      return OpenCode::kAlreadyExists;
    default:
      return OpenCode::kNotAccessible;
  }
}

OpenCode Refuse(int error, Cause* cause) {
  *cause = Cause{error, nullptr};
  return CodeOf(error);
}

int OpenAtRetrying(int dir, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

OpenCode OpenCodeOf(int error) { return CodeOf(error); }

uid_t EffectiveUser() { return ::geteuid(); }

const char* Cause::Text() const {
  if (Reason != nullptr) return Reason;
  return std::strerror(Error);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenCode InputFile::Open(const std::string& path) {
  path_ = path;
  int fd = OpenAtRetrying(AT_FDCWD, path.c_str(), O_RDONLY);
  if (fd < 0) {
    open_error_ = errno;
    return CodeOf(open_error_);
  }
  struct stat st;
  const bool unknown = ::fstat(fd, &st) != 0;
  if (unknown || S_ISDIR(st.st_mode)) {
    open_error_ = unknown ? errno : EISDIR;
    ::close(fd);
    return OpenCode::kNotAccessible;
  }
  if (S_ISREG(st.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  return OpenCode::kOk;
}

size_t InputFile::Read(char* buffer, size_t capacity) {
  for (;;) {
    // A stop signal ends the reading as the end of the input would; the
    // reader's caller then ends the run.  A read that waits (a pipe) is cut
    // short by it.
    if (InterruptPending()) return 0;
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) RaiseFault(FaultKind::kInOutError, {path_, {}, errno});
  }
}

size_t InputFile::ReadAt(char* buffer, size_t capacity, uint64_t offset) const {
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, capacity, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) RaiseFault(FaultKind::kInOutError, {path_, {}, errno});
  }
}

int64_t InputFile::RegularFileSize() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

void InputFile::Close() {
  int fd = fd_;
  fd_ = -1;
  // After a close that failed with EINTR the descriptor is gone on Linux;
  // the data was only read, so nothing is lost.
  if (::close(fd) != 0 && errno != EINTR) {
    RaiseFault(FaultKind::kInOutError, {path_, {}, errno});
  }
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Safe for a handle moved to itself: it is released before it is reset.
  Reset(other.Release());
  return *this;
}

int FileHandle::Release() { return std::exchange(fd_, -1); }

void FileHandle::Reset(int fd) {
  // After a failed close the descriptor is gone on Linux; what it wrote was
  // synced before, where it mattered.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool FileInfo::IsRegular() const { return S_ISREG(Mode); }
bool FileInfo::IsLink() const { return S_ISLNK(Mode); }
bool FileInfo::IsDirectory() const { return S_ISDIR(Mode); }
bool FileInfo::IsFifo() const { return S_ISFIFO(Mode); }
bool FileInfo::GroupOrOthersMayWrite() const {
  return (Mode & (S_IWGRP | S_IWOTH)) != 0;
}
bool FileInfo::Sticky() const { return (Mode & S_ISVTX) != 0; }

bool FileInfo::SameFile(const FileInfo& other) const {
  return Device == other.Device && Inode == other.Inode;
}

namespace {

bool InspectWith(int dir, const char* name, int flags, FileInfo* info) {
  struct statx st;
  if (::statx(dir, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS,
              &st) != 0) {
    return false;
  }
  info->Device = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  info->Inode = st.stx_ino;
  info->Size = st.stx_size;
  info->Links = st.stx_nlink;
  info->Owner = st.stx_uid;
  info->Group = st.stx_gid;
  info->Mode = st.stx_mode;
  return true;
}

}  // namespace

bool Inspect(int fd, FileInfo* info) {
  return InspectWith(fd, "", AT_EMPTY_PATH, info);
}

bool InspectAt(int dir, const char* name, FileInfo* info) {
  return InspectWith(dir, name, AT_SYMLINK_NOFOLLOW, info);
}

bool InputFile::IsFileAt(const std::string& path) const {
  FileInfo open, named;
  return Inspect(fd_, &open) &&
         InspectWith(AT_FDCWD, path.c_str(), 0, &named) &&
         named.SameFile(open);
}

OpenCode Directory::Open(const std::string& path, Cause* cause) {
  int fd = OpenAtRetrying(AT_FDCWD, path.empty() ? "." : path.c_str(),
                          O_PATH | O_DIRECTORY);
  if (fd < 0) return Refuse(errno, cause);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return Refuse(error, cause);
  }
  handle_.Reset(fd);
  owner_ = st.st_uid;
  others_may_write_ = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  sticky_ = (st.st_mode & S_ISVTX) != 0;
  return OpenCode::kOk;
}

bool Directory::Sync() {
  if (!sync_opened_) {
    sync_handle_.Reset(OpenAtRetrying(fd(), ".", O_RDONLY | O_DIRECTORY));
    if (!sync_handle_.IsOpen() && errno != EACCES) return false;
    sync_opened_ = true;
  }
  return !sync_handle_.IsOpen() || SyncFile(sync_handle_.fd());
}

namespace {

int FlagsOf(Access access) {
  switch (access) {
    case Access::kReadWrite:
      return O_RDWR | O_APPEND;
    case Access::kWriteOnly:
      return O_WRONLY | O_APPEND;
    case Access::kReadOnly:
      break;
  }
  return O_RDONLY;
}

}  // namespace

int OpenAt(int dir, const char* name, Access access, FileHandle* file) {
  const int fd =
      OpenAtRetrying(dir, name, FlagsOf(access) | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  file->Reset(fd);
  return 0;
}

int OpenToLookAt(int dir, const char* path, FileHandle* file, FileInfo* info) {
  const int fd = OpenAtRetrying(dir, path, O_PATH | O_NOFOLLOW);
  if (fd < 0) return errno;
  file->Reset(fd);
  return Inspect(fd, info) ? 0 : errno;
}

int64_t ReadLink(int link, char* target, size_t size) {
  const ssize_t length = ::readlinkat(link, "", target, size - 1);
  if (length < 0) return -1;
  if (static_cast<size_t>(length) == size - 1) {
    // Perhaps cut short.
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

OpenCode CreateInDirectory(const Directory& dir, const char* name,
                           mode_t mode, FileHandle* file, Cause* cause) {
  const int fd = OpenAtRetrying(
      dir.fd(), name, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (fd < 0) return Refuse(errno, cause);
  file->Reset(fd);
  return OpenCode::kOk;
}

int OpenPlain(const Directory& dir, const char* name, Access access,
              bool create, FileHandle* file) {
  int flags = FlagsOf(access) | O_NOFOLLOW | O_NONBLOCK;
  if (create) flags |= O_CREAT | O_EXCL;
  const int fd = OpenAtRetrying(dir.fd(), name, flags, 0644);
  if (fd < 0) return errno;
  file->Reset(fd);
  return 0;
}

LockResult LockFile(int fd) {
  // Tried again every few milliseconds rather than waited for in the
  // kernel: a stop signal that arrives while the run sleeps cuts the sleep
  // short, and one that arrived before the sleep began is seen at the next
  // try, so the pending check before each try ends the wait either way.
  constexpr timespec kRetryAfter = {0, 2'000'000};
  for (;;) {
    if (InterruptPending()) return LockResult::kInterrupted;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::kLocked;
    switch (errno) {
      case EWOULDBLOCK:
        (void)::nanosleep(&kRetryAfter, nullptr);
        continue;
      case EINTR:
        continue;  // a signal that ends nothing
      case ENOLCK:
      case EINVAL:
      case EOPNOTSUPP:
        return LockResult::kUnsupported;
      default:
        return LockResult::kFailed;
    }
  }
}

bool TryLockFile(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

int64_t ReadFully(int fd, uint64_t offset, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

WriteResult WriteFully(int fd, std::span<const std::string_view> pieces,
                       WriteProgress* progress) {
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Where the text began: the file ends behind what was written of it.
  const uint64_t start =
      regular ? static_cast<uint64_t>(::lseek(fd, 0, SEEK_END)) -
                    progress->Written
              : 0;
  // Pieces may be small, so each write gathers as many as fill kWriteBytes.
  size_t piece = 0;     // where the next write begins: in this piece,
  size_t piece_at = 0;  // after this many of its bytes
  for (;;) {
    iovec parts[kWritePieces];
    int count = 0;
    size_t bytes = 0;
    for (size_t k = piece, at = piece_at;
         k < pieces.size() && count < kWritePieces && bytes < kWriteBytes;
         ++k, at = 0) {
      const size_t size = std::min(pieces[k].size() - at, kWriteBytes - bytes);
      if (size == 0) continue;
      parts[count++] = {const_cast<char*>(pieces[k].data() + at), size};
      bytes += size;
    }
    if (count == 0) return WriteResult::kWritten;
    if (InterruptPending()) return WriteResult::kInterrupted;
    const ssize_t n = ::writev(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk, a file-size limit, an input/output error.
      if (n == 0) errno = ENOSPC;
      return WriteResult::kFailed;
    }
    progress->Written += static_cast<uint64_t>(n);
    // Past what was written, which may end inside a piece.
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      const size_t rest = pieces[piece].size() - piece_at;
      if (left < rest) {
        piece_at += left;
        break;
      }
      left -= rest;
      ++piece;
      piece_at = 0;
    }
    if (regular && progress->Written - progress->WrittenBack >=
                       kWriteBackBytes) {
      // Only a start: the sync that follows decides, and reports what failed.
      ::sync_file_range(
          fd, static_cast<off_t>(start + progress->WrittenBack),
          static_cast<off_t>(progress->Written - progress->WrittenBack),
          SYNC_FILE_RANGE_WRITE);
      progress->WrittenBack = progress->Written;
    }
  }
}

bool SyncFile(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno != EINVAL) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

bool TruncateFile(int fd, uint64_t length) {
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool RemoveName(const Directory& dir, const char* name) {
  return ::unlinkat(dir.fd(), name, 0) == 0 || errno == ENOENT;
}

bool RemoveExistingName(const Directory& dir, const char* name) {
  return ::unlinkat(dir.fd(), name, 0) == 0;
}

}  // namespace zuduvora::platform
