#include "report/report_rows.h"

#include <utility>

#include "platform/fault.h"

namespace zuduvora {

const std::string_view ReportHeader =
    "Datum/Zeit,Abgehender Ruf,Fremde Rufnummer,MSN,Bytes empfangen,"
    "Bytes gesendet,Geb\x81hrenimpulse,Disconnect Info,Disconnect-B3 Info,"
    "LEDs Statuszeile,Disconnect-Reason,Gespr\x84" "chsdauer (s),Protokoll,"
    "BPS-Rate,Hi-Byte von S87,Lo-Byte von S87,Kosten lt. S71/S72";

const std::string_view EmptyRow = ",,,,,,,,,,,,,,,,";

platform::FaultCause OverflowOf(int n) {
  return {"MSN-Nummer ", std::string_view("0123456789").substr(n % 10, 1), 0};
}

TextLine TotalsRow(int32_t total) {
  TextLine row("Gesamtkosten betragen:,");
  AppendText(row, WriteNumber(total));
  AppendText(row, ",Geb\x81hrenimpulse,,,,,,,,,,,,,,");
  return row;
}

LineList ReportBlock(LineList&& calls, int32_t total, bool total_overflowed,
                     int msn_index) {
  if (total_overflowed) {
    platform::RaiseFault(platform::FaultKind::kIntOverflow,
                         OverflowOf(msn_index));
  }
  // The calls are taken over whole, between the block's own rows.
  LineList block;
  block.Append(ReportHeader);
  block.AppendList(std::move(calls));
  block.Append(EmptyRow);
  block.Append(TotalsRow(total));
  return block;
}

}  // namespace zuduvora
