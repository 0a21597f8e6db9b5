// The split phase: makes one report per MSN index from the outgoing calls
// and sums the charge units of each.
//
// A report holds, in this order: the heading row, the calls of its MSN index
// in log order and unchanged, an empty row of 17 columns and the totals row.

#ifndef ZUDUVORA_CALLLOG_MSN_SPLIT_H_
#define ZUDUVORA_CALLLOG_MSN_SPLIT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "calllog/calls_by_msn.h"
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
};

// Fills the empty `split` with the reports 0 to the highest index that
// `outgoing_calls` keeps, each made of the heading, that index's calls taken
// over from `outgoing_calls`, the empty row and the totals row.  A total that
// left the Int32 range at any step raises the overflow fault.
void SplitCalls(CallsByMsn& outgoing_calls, MsnSplit& split);

// SplitCalls, then prints "Die Datei: <input_path> wurde gepr\x81" "ft." and
// an empty line.
void SplitByMsn(std::string_view input_path, CallsByMsn& outgoing_calls,
                MsnSplit& split);

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_MSN_SPLIT_H_
