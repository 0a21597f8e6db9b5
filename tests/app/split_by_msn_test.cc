#include "app/split_by_msn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"
#include "platform/fault.h"
#include "report/report_rows.h"
#include "text/line_list_lines.h"

namespace zuduvora {
namespace {

using test::Call;
using test::TotalsRow;
using Rows = std::vector<std::string>;

CallsByMsn Outgoing(const Rows& calls, int highest_msn_index) {
  CallsByMsn outgoing(highest_msn_index);
  for (const std::string& call : calls) outgoing.Add(call);
  return outgoing;
}

TEST(SplitByMsnTest, SplitsByIndexAndSums) {
  const Rows calls = {
      Call("0", "3"),  Call("1", "$10"), Call("5", "99"),  // 5: above 3 MSNs
      Call("A", "2"),  Call(" 1", "1"),  Call("", "1.5"),
      Call("1", "-3"), Call("0", "4"),
  };
  CallsByMsn outgoing = Outgoing(calls, 2);
  std::vector<LineList> msn_reports;
  SplitCalls(outgoing, msn_reports);

  ASSERT_EQ(msn_reports.size(), 3u);
  const std::string header(ReportHeader), empty(EmptyRow);
  EXPECT_EQ(test::LinesOf(msn_reports[0]),
            (Rows{header, calls[0], calls[3], calls[4], calls[5], calls[7],
                  empty, TotalsRow(10)}));
  EXPECT_EQ(test::LinesOf(msn_reports[1]),
            (Rows{header, calls[1], calls[6], empty, TotalsRow(13)}));
  // A report without calls still has its heading, empty row and total.
  EXPECT_EQ(test::LinesOf(msn_reports[2]), (Rows{header, empty, TotalsRow(0)}));
  // The reports took the calls over; a call above the count was never kept.
  for (const LineList& left : outgoing.Calls) {
    EXPECT_EQ(test::LineCount(left), 0u);
  }
}

TEST(SplitByMsnTest, ShortLinesFollowTheFieldRules) {
  // Fewer than seven commas: the fields are taken as the log format says.
  const Rows calls = {
      "24.12.2026 18:30:05,OUT,030,1,10,20,7",    // seventh field last: 0
      "24.12.2026 18:30:05,OUT,1",                // index and units from "1"
      "24.12.2026 18:30:05,OUT,030,1,10,20,5,x",  // 5
      "24.12.2026 18:30:05,OUT,030,1,10,20,-2,",  // -2
      "24.12.2026 18:30:05,OUT,030,2,10,20,9,",   // above the count
  };
  CallsByMsn outgoing = Outgoing(calls, 1);
  std::vector<LineList> msn_reports;
  SplitCalls(outgoing, msn_reports);
  ASSERT_EQ(msn_reports.size(), 2u);
  const Rows rows = test::LinesOf(msn_reports[1]);
  EXPECT_EQ(rows.size(), 4u + 3u);
  EXPECT_EQ(rows.back(), TotalsRow(3));
}

TEST(SplitByMsnTest, OverflowingTotalIsAFault) {
  struct Case {
    std::string_view msn;
    std::vector<std::string_view> units;
    bool overflows;
  } cases[] = {
      {"0", {"2147483647", "1"}, true},
      {"0", {"-2147483648", "-1"}, true},
      {"0", {"2147483647", "1", "-1"}, true},  // checked at every step
      {"0", {"2147483647", "-1", "1"}, false},
      {"1", {"2147483647", "1"}, false},  // MSN 1 is not evaluated
  };
  for (const Case& c : cases) {
    Rows calls;
    for (std::string_view units : c.units) calls.push_back(Call(c.msn, units));
    CallsByMsn outgoing = Outgoing(calls, 0);
    std::vector<LineList> msn_reports;
    const std::string name = "MSN " + std::string(c.msn) + ", " +
                             std::to_string(c.units.size()) + " calls";
    try {
      SplitCalls(outgoing, msn_reports);
      EXPECT_FALSE(c.overflows) << name;
    } catch (const platform::Fault& fault) {
      EXPECT_TRUE(c.overflows) << name;
      EXPECT_EQ(fault.kind(), platform::FaultKind::kIntOverflow);
    }
  }
}

}  // namespace
}  // namespace zuduvora
