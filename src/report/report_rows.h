// The rows a report block adds around its calls: a block is the heading
// row, the calls of its MSN index in log order, an empty row of 17 columns
// and the totals row.

#ifndef ZUDUVORA_REPORT_REPORT_ROWS_H_
#define ZUDUVORA_REPORT_REPORT_ROWS_H_

#include <cstdint>
#include <string_view>

#include "platform/status.h"
#include "text/text_line.h"

namespace zuduvora {

// 17 columns, 252 bytes.
inline constexpr std::string_view ReportHeader =
    "Datum/Zeit,Abgehender Ruf,Fremde Rufnummer,MSN,Bytes empfangen,"
    "Bytes gesendet,Geb\x81hrenimpulse,Disconnect Info,Disconnect-B3 Info,"
    "LEDs Statuszeile,Disconnect-Reason,Gespr\x84"
    "chsdauer (s),Protokoll,"
    "BPS-Rate,Hi-Byte von S87,Lo-Byte von S87,Kosten lt. S71/S72";
inline constexpr std::string_view EmptyRow = ",,,,,,,,,,,,,,,,";

// "Gesamtkosten betragen:,<total>,Geb\x81hrenimpulse" and 14 empty columns.
inline TextLine TotalsRow(int32_t total) {
  TextLine row("Gesamtkosten betragen:,");
  AppendText(row, WriteNumber(total));
  AppendText(row, ",Geb\x81hrenimpulse,,,,,,,,,,,,,,");
  return row;
}

// The cause of the overflow fault of MSN index `n`: "MSN-Nummer <n>".
inline platform::Status OverflowOf(int n) {
  return platform::Status().About(
      "MSN-Nummer ", std::string_view("0123456789").substr(n % 10, 1));
}

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_ROWS_H_
