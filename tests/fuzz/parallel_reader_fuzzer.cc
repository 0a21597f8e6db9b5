// Feeds arbitrary bytes through the parallel read phase, cut into parts of
// arbitrary size, read on several threads in reads of arbitrary size, and
// compares what it gives with reading the same bytes from start to end:
// every call in order under its MSN index, the sums and their overflow, and
// the lines not in the form of a call line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bytes_source.h"
#include "calllog/call_log_reader.h"
#include "calllog/calls_by_msn.h"
#include "calllog/parallel_reader.h"
#include "platform/file.h"
#include "text/line_list_lines.h"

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
  zuduvora::CallsByMsn sequential(highest);
  const zuduvora::LogForm sequential_form =
      zuduvora::CollectOutgoingCalls(sequential_source, sequential);

  BytesAtSource parallel_source(data, size, most);
  zuduvora::CallsByMsn parallel = zuduvora::CallsByMsn::Placing(highest);
  const zuduvora::ParallelReadPlan plan{part_bytes, threads, 1 + size % 300};
  const zuduvora::LogForm parallel_form =
      zuduvora::CollectOutgoingCallsInParallel(parallel_source, size, plan,
                                               parallel, nullptr);

  if (parallel_form.MalformedLines != sequential_form.MalformedLines ||
      parallel_form.FirstMalformedLine != sequential_form.FirstMalformedLine) {
    std::abort();
  }
  for (int n = 0; n < zuduvora::kMsnIndexCount; ++n) {
    if (parallel.ChargeTotal(n) != sequential.ChargeTotal(n) ||
        parallel.TotalOverflowed(n) != sequential.TotalOverflowed(n)) {
      std::abort();
    }
    // The parallel read keeps where the calls lie in the log.
    const std::string_view log(reinterpret_cast<const char*>(data), size);
    if (zuduvora::test::LinesOf(sequential.Calls[n]) !=
        zuduvora::test::LinesOf(parallel.Places[n], log)) {
      std::abort();
    }
  }
  return 0;
}
