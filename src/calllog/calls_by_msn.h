// The sums of the outgoing calls' charge units per MSN index, as the calls
// are read; a sum that left the Int32 range at any step is remembered.
// Calls of an index above the highest one evaluated go into no total.

#ifndef ZUDUVORA_CALLLOG_CALLS_BY_MSN_H_
#define ZUDUVORA_CALLLOG_CALLS_BY_MSN_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "calllog/line_format.h"

namespace zuduvora {

struct CallsByMsn {
  explicit CallsByMsn(int highest_msn_index = kMsnIndexCount - 1)
      : HighestMsnIndex(highest_msn_index) {}

  // Adds the charge units of `line`, an outgoing call, to its index's sums
  // and returns the index; -1, with only LeftOut counted, for an index above
  // the highest.
  int Sum(std::string_view line);
  // Goes on through `later`, the sums of the part of the log that follows,
  // as if its calls had been summed here.
  void AppendSums(const CallsByMsn& later);

  // In Int32 arithmetic, wrapped around where it overflowed.
  int32_t ChargeTotal(int n) const {
    return static_cast<int32_t>(static_cast<uint32_t>(ExactTotals[n]));
  }
  bool TotalOverflowed(int n) const {
    return LowestTotals[n] < INT32_MIN || HighestTotals[n] > INT32_MAX;
  }

  int HighestMsnIndex;
  // The running sum of each index's units without a range limit, and the
  // lowest and highest value it took, 0 included.
  std::array<int64_t, kMsnIndexCount> ExactTotals{};
  std::array<int64_t, kMsnIndexCount> LowestTotals{};
  std::array<int64_t, kMsnIndexCount> HighestTotals{};
  // The calls of each index above the highest.
  std::array<uint64_t, kMsnIndexCount> LeftOut{};
};

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_CALLS_BY_MSN_H_
