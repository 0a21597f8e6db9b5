// The split phase: distributes the outgoing calls over one report per MSN
// index and sums the charge units of each.
//
// A report holds, in this order: the heading row, the calls of its MSN index
// in log order and unchanged, an empty row of 17 columns and the totals row.
// The calls are referred to in the outgoing-call list, not copied.

#ifndef ZUDUVORA_CALLLOG_MSN_SPLIT_H_
#define ZUDUVORA_CALLLOG_MSN_SPLIT_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/line_list.h"
#include "text/text_line.h"

namespace zuduvora {

inline constexpr int kMaxMsnCount = 10;

// The heading row of every report block: 17 columns, 252 bytes.
extern const std::string_view ReportHeader;
// 17 empty columns.
extern const std::string_view EmptyRow;

// "Gesamtkosten betragen:,<total>,Gebuehrenimpulse" and 14 empty columns.
TextLine TotalsRow(int32_t total);

struct MsnSplit {
  // One report for each MSN index from 0 to the highest.
  std::vector<LineRefList> MsnReports;
  std::array<int32_t, kMaxMsnCount> ChargeTotals{};
};

// Fills `split`, which must be empty, with reports 0 to `highest_msn_index` (at most 9) from `outgoing_calls`,
// which must outlive them.  A call of a higher MSN index goes into no report
// and no total.  A total that leaves the Int32 range raises the overflow
// fault.
void SplitCalls(const LineList& outgoing_calls, int highest_msn_index,
                MsnSplit& split);

// SplitCalls, then prints "Die Datei: <input_path> wurde gepr\x81" "ft." and an
// empty line.
void SplitByMsn(std::string_view input_path, const LineList& outgoing_calls,
                int highest_msn_index, MsnSplit& split);

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_MSN_SPLIT_H_
