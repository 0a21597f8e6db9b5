// The rows a report block adds around its calls, and the rule for its total.
//
// A block is, in this order: the heading row, the calls of its MSN index
// in log order and unchanged, an empty row of 17 columns and the totals row.

#ifndef ZUDUVORA_REPORT_REPORT_ROWS_H_
#define ZUDUVORA_REPORT_REPORT_ROWS_H_

#include <cstdint>
#include <string_view>

#include "platform/fault.h"
#include "text/text_line.h"

namespace zuduvora {

// The heading row of every report block: 17 columns, 252 bytes.
extern const std::string_view ReportHeader;
// 17 empty columns.
extern const std::string_view EmptyRow;

// "Gesamtkosten betragen:,<total>,Geb\x81hrenimpulse" and 14 empty columns.
TextLine TotalsRow(int32_t total);

// The cause of the overflow fault of MSN index `n`: "MSN-Nummer <n>".
platform::Status OverflowOf(int n);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_ROWS_H_
