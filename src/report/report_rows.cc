#include "report/report_rows.h"

#include "platform/fault.h"

namespace zuduvora {

const std::string_view ReportHeader =
    "Datum/Zeit,Abgehender Ruf,Fremde Rufnummer,MSN,Bytes empfangen,"
    "Bytes gesendet,Geb\x81hrenimpulse,Disconnect Info,Disconnect-B3 Info,"
    "LEDs Statuszeile,Disconnect-Reason,Gespr\x84" "chsdauer (s),Protokoll,"
    "BPS-Rate,Hi-Byte von S87,Lo-Byte von S87,Kosten lt. S71/S72";

const std::string_view EmptyRow = ",,,,,,,,,,,,,,,,";

platform::Status OverflowOf(int n) {
  return platform::Status().About(
      "MSN-Nummer ", std::string_view("0123456789").substr(n % 10, 1));
}

TextLine TotalsRow(int32_t total) {
  TextLine row("Gesamtkosten betragen:,");
  AppendText(row, WriteNumber(total));
  AppendText(row, ",Geb\x81hrenimpulse,,,,,,,,,,,,,,");
  return row;
}

}  // namespace zuduvora
