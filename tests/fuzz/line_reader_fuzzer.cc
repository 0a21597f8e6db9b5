// Feeds arbitrary bytes through the log reader at arbitrary block and read
// sizes and compares the lines with a byte-at-a-time model of the line
// rules; then sums them, so that the line format and the sums see every
// kind of line too.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes_source.h"
#include "calllog/calls_by_msn.h"
#include "calllog/line_format.h"
#include "calllog/line_reader.h"
#include "platform/file.h"

namespace {

using zuduvora::fuzz::BytesSource;

std::vector<std::string> ModelLines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string current;
  auto deliver = [&] {
    lines.push_back(current.substr(0, 255));
    current.clear();
  };
  // A byte-order mark at the very start is passed over.
  const bool bom =
      size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
  for (size_t i = bom ? 3 : 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == 0x1A) {
      if (!current.empty()) deliver();
      return lines;
    }
    if (c == '\r') {
      deliver();
      if (i + 1 < size && data[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      deliver();
    } else {
      current += c;
    }
  }
  if (!current.empty()) deliver();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t block = data[0] == 0 ? zuduvora::LineReader::kDefaultBlockBytes
                                    : data[0];
  const size_t chunk = data[1] == 0 ? size : data[1];
  data += 2;
  size -= 2;

  BytesSource source(data, size, chunk);
  zuduvora::LineReader reader(&source, block);
  std::vector<std::string> stored_lines;
  std::string_view line;
  while (reader.Next(&line)) stored_lines.emplace_back(line);

  if (stored_lines != ModelLines(data, size)) std::abort();
  zuduvora::CallsByMsn outgoing;
  // Every line counts as an outgoing call here, to reach the sums; with
  // every index evaluated, each one goes into a report.
  for (std::string_view stored : stored_lines) {
    if (outgoing.Sum(stored) < 0) std::abort();
  }

  // Filing a call must add up its units by the general field rules.
  std::array<int32_t, zuduvora::kMsnIndexCount> totals{};
  std::array<bool, zuduvora::kMsnIndexCount> overflowed{};
  for (std::string_view stored : stored_lines) {
    const int32_t n = zuduvora::MsnIndexOfRest(zuduvora::SkipFields(stored, 3));
    const int32_t units =
        zuduvora::ChargeUnitsOf(zuduvora::SkipFields(stored, 6));
    if (__builtin_add_overflow(totals[n], units, &totals[n])) {
      overflowed[n] = true;
    }
  }
  for (int n = 0; n < zuduvora::kMsnIndexCount; ++n) {
    if (totals[n] != outgoing.ChargeTotal(n) ||
        overflowed[n] != outgoing.TotalOverflowed(n)) {
      std::abort();
    }
  }
  return 0;
}
