// Reading a log through LogParts in tests, as the write phase does: the
// parts made side by side, a round of slots at a time, then joined in log
// order, their calls gathered per MSN.

#ifndef ZUDUVORA_TESTS_CALLLOG_READ_IN_PARTS_H_
#define ZUDUVORA_TESTS_CALLLOG_READ_IN_PARTS_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "calllog/log_parts.h"
#include "platform/jobs.h"

namespace zuduvora::test {

// Every part's calls, joined: the lines of each MSN index in order, without
// their line ends.  Rethrows a fault a part raised.
inline std::vector<std::vector<std::string>> ReadInParts(LogParts& parts,
                                                         size_t threads) {
  std::vector<std::vector<std::string>> calls(kMsnIndexCount);
  const size_t slots = parts.Plan().Slots;
  std::vector<LogParts::Made> made(slots);
  std::vector<std::exception_ptr> errors(slots);
  bool more = true;
  for (size_t first = 0; more;) {
    size_t count = slots;
    bool filled_more = true;
    if (parts.Fills()) {
      for (count = 0; count < slots && filled_more; ++count) {
        filled_more = parts.Fill(count, first + count);
      }
    }
    auto make = [&](size_t i) {
      try {
        made[i] = parts.Make(i, first + i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    };
    // Each thread takes the next part not yet taken.
    std::atomic<size_t> next{0};
    auto take = [&](size_t) {
      for (size_t i; (i = next.fetch_add(1)) < count;) make(i);
    };
    platform::RunOnThreads(std::min(threads, count), take);
    bool ended = !filled_more;
    for (size_t i = 0; i < count; ++i) {
      if (errors[i]) std::rethrow_exception(errors[i]);
      if (made[i] == LogParts::Made::kNone) {
        ended = true;
        break;
      }
      parts.Join(i);
      for (int n = 0; n < kMsnIndexCount; ++n) {
        for (std::string_view text : parts.Calls(i, n)) {
          while (!text.empty()) {
            const size_t lf = text.find('\n');
            calls[n].emplace_back(text.substr(0, lf - 1));  // less the CR
            text.remove_prefix(lf + 1);
          }
        }
      }
      if (made[i] == LogParts::Made::kLast) {
        ended = true;
        break;
      }
    }
    more = !ended;
    first += count;
  }
  return calls;
}

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_CALLLOG_READ_IN_PARTS_H_
