// Feeds arbitrary bytes through the parallel read phase, cut into parts of
// arbitrary size, read on several threads in reads of arbitrary size, and
// compares what it gives with reading the same bytes from start to end:
// every call in order under its MSN index, the sums and their overflow, and
// the lines not in the form of a call line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bytes_source.h"
#include "calllog/calls_by_msn.h"
#include "calllog/log_parts.h"
#include "calllog/read_in_parts.h"
#include "calllog/sequential_model.h"
#include "platform/file.h"

namespace {

using zuduvora::fuzz::BytesSource;

class BytesAtSource final : public zuduvora::platform::PositionedSource {
 public:
  BytesAtSource(const uint8_t* data, size_t size, size_t most)
      : data_(data), size_(size), most_(most) {}
  size_t ReadAt(char* buffer, size_t capacity, uint64_t offset) const override {
    if (offset >= size_) return 0;
    const size_t n = std::min({capacity, most_, size_ - offset});
    std::copy(data_ + offset, data_ + offset + n, buffer);
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t most_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint64_t part_bytes = data[0] == 0 ? 1 : data[0];
  // Threads are slow to start under the sanitizers, and the parts come out
  // the same on one: a few inputs get them.
  const size_t threads = data[1] % 8 == 7 ? 3 : 1;
  const size_t most = data[2] == 0 ? size : data[2];
  const int highest = data[3] % zuduvora::kMsnIndexCount;
  data += 4;
  size -= 4;

  BytesSource sequential_source(data, size);
  const zuduvora::test::SequentialRead sequential_read =
      zuduvora::test::ReadSequentially(sequential_source, highest);
  const zuduvora::CallsByMsn& sequential = sequential_read.Sums;
  const zuduvora::LinesSeen& sequential_form = sequential_read.Form;

  const zuduvora::ReadPlan plan{part_bytes, threads,
                                static_cast<size_t>(1 + part_bytes % 3),
                                1 + size % 300};
  BytesAtSource parallel_source(data, size, most);
  zuduvora::LogParts parallel(parallel_source, size, plan, highest, nullptr);
  // The same bytes as a pipe gives them.
  BytesSource stream_source(data, size, most);
  zuduvora::LogParts streamed(stream_source, plan, highest, nullptr);
  for (zuduvora::LogParts* parts : {&parallel, &streamed}) {
    const std::vector<std::vector<std::string>> lines =
        zuduvora::test::ReadInParts(*parts, threads);
    const zuduvora::LinesSeen& form = parts->Form();
    if (form.MalformedLines != sequential_form.MalformedLines ||
        form.FirstMalformedLine != sequential_form.FirstMalformedLine ||
        form.SawCallLine != sequential_form.SawCallLine) {
      std::abort();
    }
    for (int n = 0; n < zuduvora::kMsnIndexCount; ++n) {
      if (parts->Sums().ChargeTotal(n) != sequential.ChargeTotal(n) ||
          parts->Sums().TotalOverflowed(n) != sequential.TotalOverflowed(n) ||
          sequential_read.Calls[n] != lines[n]) {
        std::abort();
      }
    }
  }
  return 0;
}
