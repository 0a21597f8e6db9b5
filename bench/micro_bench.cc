// Micro-benchmarks, in bytes per second: splitting a log into lines, the
// read phase in parts, and number reading.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "calllog/line_format.h"
#include "calllog/line_reader.h"
#include "calllog/log_parts.h"
#include "text/text_line.h"

namespace {

// A log in memory, handed out in blocks as a file would be read.
class MemorySource : public zuduvora::platform::ByteSource {
 public:
  // Keeps a reference, so the string must outlive the source; SampleLog's static one does.
  explicit MemorySource(const std::string& data) : data_(data) {}
  size_t Read(char* buffer, size_t capacity) override {
    // pos_ never passes the size, so the difference cannot wrap; at the end n is 0, and stays 0 on
    // further calls.
    size_t n = std::min(capacity, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

// Built on the first call and kept for the whole process. The benchmarks fetch it before their
// timed loops, so building it is not measured.
const std::string& SampleLog() {
  static const std::string log = [] {
    std::string text;
    // The size is tested between lines, so the text ends with a whole line, at or just past 32
    // MiB.
    for (int i = 0; text.size() < (size_t{32} << 20); ++i) {
      // Minutes run from 10 to 59 and seconds from 10 to 58, always two digits; as 50 and 49 share
      // no factor, a time recurs only after 2450 lines. Three lines in five are OUT.
      text += "12.03.2026 14:" + std::to_string(10 + i % 50) + ":" +
              std::to_string(10 + i % 49) + (i % 5 < 3 ? ",OUT," : ",IN,") +
              "0301234" + std::to_string(i) + "," + std::to_string(i % 10) +
              ",123456,65432," + std::to_string(i % 41) +
              ",3400,0000,----,16,120,X.75,64000,12,34,0.48\r\n";
    }
    return text;
  }();
  return log;
}

void BM_LineReader(benchmark::State& state) {
  const std::string& log = SampleLog();
  for (auto _ : state) {
    // A source only moves forward, so each iteration needs a new one, and a new reader on it.
    MemorySource source(log);
    zuduvora::LineReader reader(&source);
    std::string_view line;
    size_t lines = 0;
    while (reader.Next(&line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_LineReader);

// The same log read at offsets, as a file is.
class MemoryAtSource : public zuduvora::platform::PositionedSource {
 public:
  explicit MemoryAtSource(const std::string& data) : data_(data) {}
  size_t ReadAt(char* buffer, size_t capacity, uint64_t offset) const override {
    // Tested before the subtraction below, which is unsigned and would wrap for an offset past the
    // end.
    if (offset >= data_.size()) return 0;
    const size_t n = std::min(capacity, data_.size() - offset);
    std::memcpy(buffer, data_.data() + offset, n);
    return n;
  }

 private:
  const std::string& data_;
};

// The read phase on one thread: each part read, its calls copied per MSN,
// joined and its slot freed for the next.
void BM_ReadParts(benchmark::State& state) {
  const std::string& log = SampleLog();
  const MemoryAtSource source(log);
  const zuduvora::ReadPlan plan =
      zuduvora::PlanRead(static_cast<int64_t>(log.size()), 1);
  for (auto _ : state) {
    // Made anew in each iteration, so its construction is timed; the plan, made once above, is
    // not.
    zuduvora::LogParts parts(source, log.size(), plan, 9, nullptr);
    for (size_t part = 0;; ++part) {
      const zuduvora::LogParts::Made made = parts.Make(0, part);
      // Every part uses slot 0, so it must be joined before the next Make. kNone means that there
      // was no such part, hence nothing to join; kLast still brings one, so the loop ends only
      // after its Join.
      if (made == zuduvora::LogParts::Made::kNone) break;
      parts.Join(0);
      if (made == zuduvora::LogParts::Made::kLast) break;
    }
    benchmark::DoNotOptimize(parts.Sums().ChargeTotal(0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_ReadParts);

void BM_ReadNumber(benchmark::State& state) {
  const std::string_view numbers[] = {"0", " 12 ", "-3", "$1F", "40", "12a",
                                      "2147483647", ""};
  // The inputs add up to 25 bytes. The empty one costs a call but adds no bytes to the rate.
  size_t bytes = 0;
  for (std::string_view n : numbers) bytes += n.size();
  for (auto _ : state) {
    int32_t sum = 0;
    for (std::string_view n : numbers) sum += zuduvora::ReadNumber(n);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadNumber);

void BM_ChargeUnitsOf(benchmark::State& state) {
  const std::string line =
      "12.03.2026 14:10:10,OUT,03012345,3,123456,65432,17,3400,0000,----,16,"
      "120,X.75,64000,12,34,0.48";
  for (auto _ : state) {
    // Skipping six fields leaves the text at the seventh, 17 here. The rate below counts the whole
    // line, not just the part up to that field.
    int32_t units = zuduvora::ChargeUnitsOf(zuduvora::SkipFields(line, 6));
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ChargeUnitsOf);


}  // namespace
