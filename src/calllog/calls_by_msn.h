// The outgoing calls of the log, grouped by MSN index as they are read.
//
// Each index's calls lie together, in log order, ready to become the middle
// of its report block (report/report_rows.h).  The charge units of a call
// are added to its index's total
// as it is filed, while the line is at hand; a sum that left the Int32 range
// at any step is remembered, for the split to report.  Calls of an index
// above the highest one evaluated go into no report and no total, so they
// are dropped as they come.

#ifndef ZUDUVORA_CALLLOG_CALLS_BY_MSN_H_
#define ZUDUVORA_CALLLOG_CALLS_BY_MSN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calllog/line_format.h"
#include "text/line_list.h"

namespace zuduvora {

struct CallsByMsn {
  // Keeps copies of the calls of MSN indexes 0 to `highest_msn_index` (at
  // most 9).
  explicit CallsByMsn(int highest_msn_index = kMsnIndexCount - 1);

  // Groups `line`, an outgoing call, under its MSN index.
  void Add(std::string_view line) {
    const int n = Sum(line);
    if (n >= 0) Calls[n].Append(line);
  }
  // Adds the charge units of `line`, an outgoing call, to its index's sums
  // and returns the index; -1, with nothing added, for an index above the
  // highest.
  int Sum(std::string_view line);
  // Files the calls of `later`, the calls of the part of the log that
  // follows, behind these without copying them, and goes on with the sums
  // as if they had been filed here one by one; `later` keeps no calls.
  void AppendCalls(CallsByMsn& later);

  // The sum of index n's charge units in Int32 arithmetic, wrapped around
  // where it overflowed.
  int32_t ChargeTotal(int n) const {
    return static_cast<int32_t>(static_cast<uint32_t>(ExactTotals[n]));
  }
  // Whether the running sum of index n's units left the Int32 range at any
  // step.
  bool TotalOverflowed(int n) const {
    return LowestTotals[n] < INT32_MIN || HighestTotals[n] > INT32_MAX;
  }

  int HighestMsnIndex;
  std::array<LineList, kMsnIndexCount> Calls;
  // The running sum of each index's units without a range limit, and the
  // lowest and highest value it took, 0 included: the Int32 total and its
  // overflow follow from them, also for sums joined from parts of the log.
  std::array<int64_t, kMsnIndexCount> ExactTotals{};
  std::array<int64_t, kMsnIndexCount> LowestTotals{};
  std::array<int64_t, kMsnIndexCount> HighestTotals{};
};

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_CALLS_BY_MSN_H_
