#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

OpenCode ReportFile::Opened(int fd) {
  if (fd < 0) return CodeOf(errno);
  if (!LockAndMeasure(fd, &start_length_)) {
    ::close(fd);
    return OpenCode::kNotAccessible;
  }
  fd_ = fd;  // closed by the destructor should the buffer be out of reach
  buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  used_ = 0;
  return OpenCode::kOk;
}

OpenCode ReportFile::OpenForAppend(std::string_view path) {
  NativePath native(path);
  return Opened(OpenRetrying(native.bytes, O_WRONLY | O_APPEND));
}

OpenCode ReportFile::Create(std::string_view path) {
  NativePath native(path);
  return Opened(OpenRetrying(native.bytes,
                             O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666));
}

void ReportFile::WriteSlow(std::string_view bytes) {
  WriteAll(buffer_.get(), used_);
  used_ = 0;
  if (bytes.size() >= kBufferBytes) {
    WriteAll(bytes.data(), bytes.size());
  } else {
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
  }
}

void ReportFile::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail();
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void ReportFile::Close() {
  WriteAll(buffer_.get(), used_);
  used_ = 0;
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
