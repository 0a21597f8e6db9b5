// The split phase: makes one report per MSN index from the outgoing calls
// and sums the charge units of each.
//
// A report holds, in this order: the heading row, the calls of its MSN index
// in log order and unchanged, an empty row of 17 columns and the totals row.

#ifndef ZUDUVORA_CALLLOG_MSN_SPLIT_H_
#define ZUDUVORA_CALLLOG_MSN_SPLIT_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "calllog/call_log_reader.h"
#include "calllog/line_format.h"
#include "text/line_list.h"
#include "text/text_line.h"

namespace zuduvora {

// The heading row of every report block: 17 columns, 252 bytes.
extern const std::string_view ReportHeader;
// 17 empty columns.
extern const std::string_view EmptyRow;

// "Gesamtkosten betragen:,<total>,Geb\x81hrenimpulse" and 14 empty columns.
TextLine TotalsRow(int32_t total);

struct MsnSplit {
  // One report for each MSN index from 0 to the highest.
  std::vector<LineList> MsnReports;
  std::array<int32_t, kMsnIndexCount> ChargeTotals{};
};

// Fills the empty `split` with reports 0 to `highest_msn_index` (at most 9),
// taking over the calls of those indexes from `outgoing_calls`.  Calls of a
// higher index go into no report and no total.  A total of those reports
// that left the Int32 range raises the overflow fault.
void SplitCalls(OutgoingCallList& outgoing_calls, int highest_msn_index,
                MsnSplit& split);

// SplitCalls, then prints "Die Datei: <input_path> wurde gepr\x81" "ft." and an
// empty line.
void SplitByMsn(std::string_view input_path, OutgoingCallList& outgoing_calls,
                int highest_msn_index, MsnSplit& split);

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_MSN_SPLIT_H_
