// The model LogParts is held to: the log read with LineReader
// from start to end, one line after the other, its outgoing calls collected
// per MSN index in log order, their sums, and the lines not in the form of
// a call line.

#ifndef ZUDUVORA_TESTS_CALLLOG_SEQUENTIAL_MODEL_H_
#define ZUDUVORA_TESTS_CALLLOG_SEQUENTIAL_MODEL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calllog/log_check.h"
#include "calllog/calls_by_msn.h"
#include "calllog/line_format.h"
#include "calllog/line_reader.h"
#include "platform/file.h"

namespace zuduvora::test {

struct SequentialRead {
  explicit SequentialRead(int highest_msn_index)
      : Calls(kMsnIndexCount), Sums(highest_msn_index) {}

  // The calls of each MSN index up to the highest, without their line ends.
  std::vector<std::vector<std::string>> Calls;
  CallsByMsn Sums;
  LinesSeen Form;
};

inline SequentialRead ReadSequentially(platform::ByteSource& source,
                                       int highest_msn_index) {
  SequentialRead read(highest_msn_index);
  LineReader reader(&source);
  uint64_t line_number = 0;
  std::string_view line;
  while (reader.Next(&line)) {
    if (read.Form.AddLine(line, ++line_number)) {
      const int n = read.Sums.Sum(line);
      if (n >= 0) read.Calls[n].emplace_back(line);
    }
  }
  return read;
}

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_CALLLOG_SEQUENTIAL_MODEL_H_
