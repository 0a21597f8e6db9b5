#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fault.h"
#include "platform/file.h"

namespace zuduvora::platform {
namespace {

// Paths are text lines: only their first 255 bytes count.
constexpr size_t kMaxPathBytes = 255;

// The path as the file system takes it: NUL-terminated, "\" read as "/".
struct NativePath {
  explicit NativePath(std::string_view path) {
    size_t n = std::min(path.size(), kMaxPathBytes);
    for (size_t i = 0; i < n; ++i) bytes[i] = path[i] == '\\' ? '/' : path[i];
    bytes[n] = '\0';
  }
  char bytes[kMaxPathBytes + 1];
};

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

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenCode InputFile::Open(std::string_view path) {
  NativePath native(path);
  int fd = OpenRetrying(native.bytes, O_RDONLY);
  if (fd < 0) return CodeOf(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return OpenCode::kNotAccessible;
  }
  if (S_ISREG(st.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  return OpenCode::kOk;
}

size_t InputFile::Read(char* buffer, size_t capacity) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) RaiseFault(FaultKind::kInOutError);
  }
}

void InputFile::Close() {
  int fd = fd_;
  fd_ = -1;
  // After a close that failed with EINTR the descriptor is gone on Linux;
  // the data was only read, so nothing is lost.
  if (::close(fd) != 0 && errno != EINTR) {
    RaiseFault(FaultKind::kInOutError);
  }
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Takes the report's lock and notes its length; -1 as length for a file that
// is no regular file.  Returns false when either fails.
bool LockAndMeasure(int fd, int64_t* length) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != ENOLCK && errno != EINVAL) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *length = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  return true;
}

}  // namespace

OpenCode ReportFile::OpenForAppend(std::string_view path) {
  NativePath native(path);
  int fd = OpenRetrying(native.bytes, O_WRONLY | O_APPEND);
  if (fd < 0) return CodeOf(errno);
  if (!LockAndMeasure(fd, &start_length_)) {
    ::close(fd);
    return OpenCode::kNotAccessible;
  }
  fd_ = fd;
  return OpenCode::kOk;
}

OpenCode ReportFile::Create(std::string_view path) {
  NativePath native(path);
  int fd = OpenRetrying(native.bytes, O_WRONLY | O_APPEND | O_CREAT | O_EXCL,
                        0666);
  if (fd < 0) return CodeOf(errno);
  if (!LockAndMeasure(fd, &start_length_)) {
    ::close(fd);
    return OpenCode::kNotAccessible;
  }
  fd_ = fd;
  return OpenCode::kOk;
}

void ReportFile::Write(std::span<const std::string_view> pieces) {
  struct iovec iov[IOV_MAX];
  size_t next = 0;  // first piece not yet in iov
  while (next < pieces.size()) {
    size_t count = std::min(pieces.size() - next, size_t{IOV_MAX});
    for (size_t i = 0; i < count; ++i) {
      iov[i].iov_base = const_cast<char*>(pieces[next + i].data());
      iov[i].iov_len = pieces[next + i].size();
    }
    next += count;
    struct iovec* pending = iov;
    while (count > 0) {
      ssize_t n = ::writev(fd_, pending, static_cast<int>(count));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail();
      // A short write: skip what was written and go on with the rest.
      size_t done = static_cast<size_t>(n);
      while (count > 0 && done >= pending->iov_len) {
        done -= pending->iov_len;
        ++pending;
        --count;
      }
      if (count > 0) {
        pending->iov_base = static_cast<char*>(pending->iov_base) + done;
        pending->iov_len -= done;
      }
    }
  }
}

void ReportFile::Close() {
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  // A device cannot be synced and says EINVAL; that is no failure.
  if (rc != 0 && errno != EINVAL) Fail();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) RaiseFault(FaultKind::kInOutError);
}

void ReportFile::Fail() {
  if (start_length_ >= 0) {
    int rc;
    do {
      rc = ::ftruncate(fd_, static_cast<off_t>(start_length_));
    } while (rc != 0 && errno == EINTR);
  }
  ::close(fd_);
  fd_ = -1;
  RaiseFault(FaultKind::kInOutError);
}

}  // namespace zuduvora::platform
