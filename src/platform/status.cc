#include "platform/status.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

namespace zuduvora::platform {

Status& Status::operator=(const Status& other) {
  if (this == &other) return *this;
  std::memcpy(path_, other.path_, other.path_size_);
  path_size_ = other.path_size_;
  error_ = other.error_;
  reason_ = other.reason_;
  stopped_ = other.stopped_;
  return *this;
}

Status Status::Error(int error) {
  Status status;
  status.error_ = error;
  return status;
}

Status Status::LastError() { return Error(errno); }

Status Status::Reason(const char* reason) {
  Status status;
  status.reason_ = reason;
  return status;
}

Status Status::Stopped() {
  Status status;
  status.stopped_ = true;
  return status;
}

Status& Status::About(std::string_view directory, std::string_view name) {
  path_size_ = 0;
  for (const std::string_view piece : {directory, name}) {
    const size_t size = std::min(piece.size(), sizeof(path_) - path_size_);
    if (size > 0) std::memcpy(path_ + path_size_, piece.data(), size);
    path_size_ += size;
  }
  return *this;
}

bool Status::NotFound() const { return error_ == ENOENT || error_ == ENOTDIR; }

const char* Status::Text() const {
  return reason_ != nullptr ? reason_ : std::strerror(error_);
}

}  // namespace zuduvora::platform
