#include "calllog/msn_split.h"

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

void SplitCalls(const LineList& outgoing_calls, int highest_msn_index,
                MsnSplit& split) {
  // Count first, so that each report's rows are allocated once and exactly.
  std::array<size_t, kMaxMsnCount> calls_per_msn{};
  for (size_t i = 0; i < outgoing_calls.Count(); ++i) {
    int32_t msn_index = MsnIndexOf(outgoing_calls.At(i));
    if (msn_index <= highest_msn_index) ++calls_per_msn[msn_index];
  }

  split.MsnReports.reserve(static_cast<size_t>(highest_msn_index) + 1);
  for (int n = 0; n <= highest_msn_index; ++n) {
    LineRefList& report = split.MsnReports.emplace_back(&outgoing_calls);
    report.Reserve(calls_per_msn[n] + 3);
    report.AppendCopy(ReportHeader);
    split.ChargeTotals[n] = 0;
  }

  for (size_t i = 0; i < outgoing_calls.Count(); ++i) {
    std::string_view line = outgoing_calls.At(i);
    std::string_view rest = SkipFields(line, 3);
    int32_t msn_index = ReadNumber(Substring(rest, 1, 1));
    if (msn_index > highest_msn_index) continue;
    rest = SkipFields(rest, 3);
    split.ChargeTotals[msn_index] =
        platform::CheckedAdd(split.ChargeTotals[msn_index], ChargeUnitsOf(rest));
    split.MsnReports[msn_index].AppendRef(i);
  }

  for (int n = 0; n <= highest_msn_index; ++n) {
    split.MsnReports[n].AppendCopy(EmptyRow);
    split.MsnReports[n].AppendCopy(TotalsRow(split.ChargeTotals[n]));
  }
}

void SplitByMsn(std::string_view input_path, const LineList& outgoing_calls,
                int highest_msn_index, MsnSplit& split) {
  SplitCalls(outgoing_calls, highest_msn_index, split);
  TextLine done("Die Datei: ");
  AppendText(done, input_path);
  AppendText(done, " wurde gepr\x81" "ft.");
  platform::WriteConsoleLine({done});
  platform::WriteConsoleLine({});
}

}  // namespace zuduvora
