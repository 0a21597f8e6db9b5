#include "app/split_by_msn.h"

#include <utility>

#include "platform/console.h"
#include "report/report_rows.h"
#include "text/text_line.h"

namespace zuduvora {

void SplitCalls(CallsByMsn& outgoing_calls,
                std::vector<LineList>& msn_reports) {
  const int highest_msn_index = outgoing_calls.HighestMsnIndex;
  msn_reports.reserve(static_cast<size_t>(highest_msn_index) + 1);
  for (int n = 0; n <= highest_msn_index; ++n) {
    msn_reports.push_back(ReportBlock(std::move(outgoing_calls.Calls[n]),
                                      outgoing_calls.ChargeTotal(n),
                                      outgoing_calls.TotalOverflowed(n), n));
  }
}

void SplitPlacedCalls(CallsByMsn& outgoing_calls, std::string_view log,
                      std::vector<PlacedBlock>& placed_reports) {
  const int highest_msn_index = outgoing_calls.HighestMsnIndex;
  placed_reports.reserve(static_cast<size_t>(highest_msn_index) + 1);
  for (int n = 0; n <= highest_msn_index; ++n) {
    placed_reports.push_back(PlacedReportBlock(
        std::move(outgoing_calls.Places[n]), log, outgoing_calls.ChargeTotal(n),
        outgoing_calls.TotalOverflowed(n), n));
  }
}

void SplitByMsn(std::string_view input_path, CallsByMsn& outgoing_calls,
                std::string_view log, std::vector<LineList>& msn_reports,
                std::vector<PlacedBlock>& placed_reports) {
  if (outgoing_calls.KeepsPlaces) {
    SplitPlacedCalls(outgoing_calls, log, placed_reports);
  } else {
    SplitCalls(outgoing_calls, msn_reports);
  }
  platform::WriteComposedLine(TextLine::kMaxBytes,
                              {"Die Datei: ", platform::UserBytes(input_path),
                               " wurde gepr\x81" "ft."});
  platform::WriteConsoleLine({});
}

}  // namespace zuduvora
