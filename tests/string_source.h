// An in-memory byte source for the reader tests, with a read that fails.

#ifndef ZUDUVORA_TESTS_STRING_SOURCE_H_
#define ZUDUVORA_TESTS_STRING_SOURCE_H_

#include <cstddef>
#include <string>

#include "platform/file.h"

namespace zuduvora::test {

// Hands out `data` in pieces of at most `chunk` bytes.  After ForceError(n)
// the n-th read (1-based) raises the input/output fault.
class StringSource : public platform::ByteSource {
 public:
  StringSource(std::string data, size_t chunk)
      : data_(std::move(data)), chunk_(chunk) {}
  void ForceError(int nth_read) { fail_at_ = nth_read; }
  size_t Read(char* buffer, size_t capacity) override;

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
  int reads_ = 0;
  int fail_at_ = 0;
};

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_STRING_SOURCE_H_
