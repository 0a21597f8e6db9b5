/*
 * Serves a string in limited pieces, returning 0 at its end, and can raise a fault at a chosen
 * read.
 */
#include "string_source.h"

#include <algorithm>

#include "platform/fault.h"

namespace zuduvora::test {

size_t StringSource::Read(char* buffer, size_t capacity) {
  if (++reads_ == fail_at_) {
    platform::RaiseFault(platform::FaultKind::kInOutError);
  }
  size_t n = std::min({capacity, chunk_, data_.size() - pos_});
  data_.copy(buffer, n, pos_);
  pos_ += n;
  return n;
}

}  // namespace zuduvora::test
