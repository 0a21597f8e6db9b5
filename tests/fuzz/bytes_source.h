// The fuzz input as the log reader's byte source.

#ifndef ZUDUVORA_TESTS_FUZZ_BYTES_SOURCE_H_
#define ZUDUVORA_TESTS_FUZZ_BYTES_SOURCE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/file.h"

namespace zuduvora::fuzz {

// Hands out `data` in reads of at most `chunk` bytes.
class BytesSource final : public platform::ByteSource {
 public:
  BytesSource(const uint8_t* data, size_t size,
              size_t chunk = std::numeric_limits<size_t>::max())
      : data_(data), size_(size), chunk_(chunk) {}
  size_t Read(char* buffer, size_t capacity) override {
    const size_t n = std::min({capacity, chunk_, size_ - pos_});
    std::copy(data_ + pos_, data_ + pos_ + n, buffer);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace zuduvora::fuzz

#endif  // ZUDUVORA_TESTS_FUZZ_BYTES_SOURCE_H_
