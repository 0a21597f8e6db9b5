/*
 * Turns the calls grouped by MSN index into finished reports and tells the user that the input was
 * checked. SplitCalls frames each index's calls with the heading, an empty row and the totals row;
 * SplitByMsn runs it and then prints the message. The calls are moved out of `outgoing_calls`, so
 * it can be split only once.
 */
#include "calllog/msn_split.h"

#include <utility>

#include "calllog/line_format.h"
#include "platform/console.h"
#include "platform/fault.h"
#include "text/text_line.h"

namespace zuduvora {

// The literal is broken after \x84 because a hex escape takes in every hex digit that follows, and
// the "c" would count as one.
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

void SplitCalls(CallsByMsn& outgoing_calls, MsnSplit& split) {
  const int highest_msn_index = outgoing_calls.HighestMsnIndex;
  split.MsnReports.reserve(static_cast<size_t>(highest_msn_index) + 1);
  for (int n = 0; n <= highest_msn_index; ++n) {
    // Checked before ChargeTotal is used, which wraps around: a sum that goes from 2147483647 to
    // 2147483648 raises the fault even if later units bring it back into range.
    if (outgoing_calls.TotalOverflowed(n)) {
      platform::RaiseFault(platform::FaultKind::kIntOverflow);
    }
    // The calls were filed under their index as the log was read: the
    // report takes them over whole, between its own rows.
    LineList& report = split.MsnReports.emplace_back();
    report.Append(ReportHeader);
    report.AppendList(std::move(outgoing_calls.Calls[n]));
    report.Append(EmptyRow);
    report.Append(TotalsRow(outgoing_calls.ChargeTotal(n)));
  }
}

void SplitByMsn(std::string_view input_path, CallsByMsn& outgoing_calls,
                MsnSplit& split) {
  SplitCalls(outgoing_calls, split);
  platform::WriteComposedLine(TextLine::kMaxBytes,
                              {"Die Datei: ", platform::UserBytes(input_path),
                               " wurde gepr\x81" "ft."});
  platform::WriteConsoleLine({});
}

}  // namespace zuduvora
