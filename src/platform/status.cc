/*
 * Copies and names a status inside its own fixed buffer, without allocating.
 */
#include "platform/status.h"

#include <algorithm>

namespace zuduvora::platform {

Status& Status::operator=(const Status& other) {
  // memcpy may not be given overlapping ranges.
  if (this == &other) return *this;
  std::memcpy(path_, other.path_, other.path_size_);
  path_size_ = other.path_size_;
  error_ = other.error_;
  reason_ = other.reason_;
  return *this;
}

Status& Status::About(std::string_view directory, std::string_view name) {
  path_size_ = 0;
  for (const std::string_view piece : {directory, name}) {
    // Takes what still fits: a full buffer gives 0; no separator is added.
    const size_t size = std::min(piece.size(), sizeof(path_) - path_size_);
    if (size > 0) std::memcpy(path_ + path_size_, piece.data(), size);
    path_size_ += size;
  }
  return *this;
}

}  // namespace zuduvora::platform
