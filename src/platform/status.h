// The result of a call across the platform seam, and the cause a fault or a
// refusal names: success; the system's error number; the tool's own reason
// (ASCII that lives as long as the run); or "a stop signal is pending", the
// error EINTR, which only a stop signal causes, the others restarting.  It
// may name its file, kept in the status itself (a longer path than the
// system takes is cut), so that it can be made and copied when memory ran
// out.

#ifndef ZUDUVORA_PLATFORM_STATUS_H_
#define ZUDUVORA_PLATFORM_STATUS_H_

#include <errno.h>
#include <limits.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace zuduvora::platform {

class Status {
 public:
  Status() = default;  // success
  Status(const Status& other) { *this = other; }
  // Copies only the path's bytes; memmove, for a status assigned to itself.
  Status& operator=(const Status& other) {
    std::memmove(path_, other.path_, other.path_size_);
    path_size_ = other.path_size_;
    error_ = other.error_;
    reason_ = other.reason_;
    return *this;
  }

  // Failed with the system's error number `error`, not 0.
  static Status Error(int error) { return {error, nullptr}; }
  static Status LastError() { return Error(errno); }
  // Refused for the tool's own `reason`.
  static Status Reason(const char* reason) { return {0, reason}; }
  // Ended by a pending stop signal.
  static Status Stopped() { return Error(EINTR); }

  // Names the file it is about: `directory` and `name`, joined.
  Status& About(std::string_view directory, std::string_view name = {}) {
    path_size_ = 0;
    for (const std::string_view piece : {directory, name}) {
      const size_t size = std::min(piece.size(), sizeof(path_) - path_size_);
      if (size > 0) std::memcpy(path_ + path_size_, piece.data(), size);
      path_size_ += size;
    }
    return *this;
  }

  bool ok() const { return error_ == 0 && reason_ == nullptr; }
  bool stopped() const { return error_ == EINTR; }
  int error() const { return error_; }
  const char* reason() const { return reason_; }
  std::string_view path() const { return {path_, path_size_}; }
  // A file, or a directory on its path, does not exist.
  bool NotFound() const { return error_ == ENOENT || error_ == ENOTDIR; }
  // The reason as a text: the tool's own, or the system's for the error.
  const char* Text() const {
    return reason_ != nullptr ? reason_ : std::strerror(error_);
  }

 private:
  Status(int error, const char* reason) : error_(error), reason_(reason) {}

  char path_[PATH_MAX + NAME_MAX + 1];
  size_t path_size_ = 0;
  int error_ = 0;
  const char* reason_ = nullptr;
};

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_STATUS_H_
