// The split phase: makes one report block per MSN index from the calls the
// read phase grouped by index (calllog/calls_by_msn.h), with the rows of
// report/report_rows.h around each group.

#ifndef ZUDUVORA_APP_SPLIT_BY_MSN_H_
#define ZUDUVORA_APP_SPLIT_BY_MSN_H_

#include <string_view>
#include <vector>

#include "calllog/calls_by_msn.h"
#include "report/report_rows.h"
#include "text/line_list.h"

namespace zuduvora {

// Fills the empty `msn_reports` with the blocks 0 to the highest index that
// `outgoing_calls` keeps, taking each index's calls over.  A total that left
// the Int32 range at any step raises the overflow fault.
void SplitCalls(CallsByMsn& outgoing_calls, std::vector<LineList>& msn_reports);

// The same for calls that stay in the log `log`: fills the empty
// `placed_reports`.
void SplitPlacedCalls(CallsByMsn& outgoing_calls, std::string_view log,
                      std::vector<PlacedBlock>& placed_reports);

// SplitCalls into `msn_reports`, or SplitPlacedCalls into `placed_reports`
// when `outgoing_calls` keeps places, then prints "Die Datei: <input_path>
// wurde gepr\x81" "ft." and an empty line.
void SplitByMsn(std::string_view input_path, CallsByMsn& outgoing_calls,
                std::string_view log, std::vector<LineList>& msn_reports,
                std::vector<PlacedBlock>& placed_reports);

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_SPLIT_BY_MSN_H_
