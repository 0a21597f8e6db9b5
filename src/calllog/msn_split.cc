#include "calllog/msn_split.h"

#include <utility>

#include "calllog/line_format.h"
#include "platform/console.h"
#include "platform/fault.h"
#include "text/text_line.h"

namespace zuduvora {

const std::string_view ReportHeader =
    "Datum/Zeit,Abgehender Ruf,Fremde Rufnummer,MSN,Bytes empfangen,"
    "Bytes gesendet,Geb\x81hrenimpulse,Disconnect Info,Disconnect-B3 Info,"
    "LEDs Statuszeile,Disconnect-Reason,Gespr\x84" "chsdauer (s),Protokoll,"
    "BPS-Rate,Hi-Byte von S87,Lo-Byte von S87,Kosten lt. S71/S72";

const std::string_view EmptyRow = ",,,,,,,,,,,,,,,,";

TextLine TotalsRow(int32_t total) {
  TextLine row("Gesamtkosten betragen:,");
  AppendText(row, WriteNumber(total));
  AppendText(row, ",Geb\x81hrenimpulse,,,,,,,,,,,,,,");
  return row;
}

void SplitCalls(OutgoingCallList& outgoing_calls, int highest_msn_index,
                MsnSplit& split) {
  split.MsnReports.reserve(static_cast<size_t>(highest_msn_index) + 1);
  for (int n = 0; n <= highest_msn_index; ++n) {
    if (outgoing_calls.TotalOverflowed[n]) {
      platform::RaiseFault(platform::FaultKind::kIntOverflow);
    }
    const int32_t total = outgoing_calls.ChargeTotals[n];
    split.ChargeTotals[n] = total;
    LineList& calls = outgoing_calls.ByMsnIndex[n];

    LineList& report = split.MsnReports.emplace_back();
    report.Append(ReportHeader);
    report.AppendList(std::move(calls));
    report.Append(EmptyRow);
    report.Append(TotalsRow(total));
  }
}

void SplitByMsn(std::string_view input_path, OutgoingCallList& outgoing_calls,
                int highest_msn_index, MsnSplit& split) {
  SplitCalls(outgoing_calls, highest_msn_index, split);
  platform::WriteComposedLine(TextLine::kMaxBytes,
                              {"Die Datei: ", platform::UserBytes(input_path),
                               " wurde gepr\x81" "ft."});
  platform::WriteConsoleLine({});
}

}  // namespace zuduvora
