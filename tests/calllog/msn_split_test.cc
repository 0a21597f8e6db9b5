/*
 * Checks how SplitCalls sorts outgoing call lines into one report per MSN index and sums their
 * charge units. The helpers build call lines that differ only in MSN and units, fill an
 * OutgoingCallList with them and turn a report back into strings, so that a test can compare whole
 * reports row by row. The cases cover odd index and unit fields, lines with too few fields, and
 * totals that leave the Int32 range.
 */
#include "calllog/msn_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault.h"

namespace zuduvora {
namespace {

using Rows = std::vector<std::string>;

// Makes a line of 17 fields, as many as the report heading has; the MSN is the fourth and the
// units are the seventh.
std::string Call(std::string_view msn, std::string_view units) {
  return "24.12.2026 18:30:05,OUT,0301234," + std::string(msn) + ",100,200," +
         std::string(units) + ",0,0,0,0,60,X.75,64000,0,0,0";
}

Rows RowsOf(const LineList& report) {
  return Rows(report.begin(), report.end());
}

OutgoingCallList Outgoing(const Rows& calls) {
  OutgoingCallList outgoing;
  for (const std::string& call : calls) outgoing.Add(call);
  return outgoing;
}

std::string Totals(std::string_view number) {
  return "Gesamtkosten betragen:," + std::string(number) +
         ",Geb\x81hrenimpulse,,,,,,,,,,,,,,";
}

TEST(MsnSplitTest, HeaderIsTheFixed252Bytes) {
  EXPECT_EQ(ReportHeader.size(), 252u);
  EXPECT_EQ(std::count(ReportHeader.begin(), ReportHeader.end(), ','), 16);
  EXPECT_NE(ReportHeader.find("Geb\x81hrenimpulse"), std::string_view::npos);
  // The literal is split because \x takes in every hex digit that follows: the "c" of "chsdauer"
  // would become part of the escape.
  EXPECT_NE(ReportHeader.find("Gespr\x84" "chsdauer (s)"),
            std::string_view::npos);
  EXPECT_EQ(EmptyRow, std::string(16, ','));
  EXPECT_EQ(TotalsRow(-7).View(), Totals("-7"));
}

TEST(MsnSplitTest, SplitsByIndexAndSums) {
  // Index 0 sums 3 + 2 + 1 + 0 + 4 = 10: "A", a blank before the digit and an empty field all land
  // there, and "1.5" counts as 0. Index 1 sums 16 - 3 = 13, as "$10" is hexadecimal.
  const Rows calls = {
      Call("0", "3"),  Call("1", "$10"), Call("5", "99"),  // 5: above 3 MSNs
      Call("A", "2"),  Call(" 1", "1"),  Call("", "1.5"),
      Call("1", "-3"), Call("0", "4"),
  };
  OutgoingCallList outgoing = Outgoing(calls);
  MsnSplit split;
  SplitCalls(outgoing, 2, split);

  ASSERT_EQ(split.MsnReports.size(), 3u);
  const std::string header(ReportHeader), empty(EmptyRow);
  EXPECT_EQ(RowsOf(split.MsnReports[0]),
            (Rows{header, calls[0], calls[3], calls[4], calls[5], calls[7],
                  empty, Totals("10")}));
  EXPECT_EQ(RowsOf(split.MsnReports[1]),
            (Rows{header, calls[1], calls[6], empty, Totals("13")}));
  // A report without calls still has its heading, empty row and total.
  EXPECT_EQ(RowsOf(split.MsnReports[2]), (Rows{header, empty, Totals("0")}));
  EXPECT_EQ(split.ChargeTotals[0], 10);
  EXPECT_EQ(split.ChargeTotals[1], 13);
}

TEST(MsnSplitTest, ShortLinesFollowTheFieldRules) {
  // Fewer than seven commas: the fields are taken as the log format says.
  const Rows calls = {
      "24.12.2026 18:30:05,OUT,030,1,10,20,7",     // seventh field last: 0
      "24.12.2026 18:30:05,OUT,1",                 // index and units from "1"
      "24.12.2026 18:30:05,OUT,030,1,10,20,5,x",   // 5
      "24.12.2026 18:30:05,OUT,030,1,10,20,-2,",   // -2
  };
  OutgoingCallList outgoing = Outgoing(calls);
  MsnSplit split;
  SplitCalls(outgoing, 1, split);
  // 5 - 2 = 3: the first two lines add nothing to the total, yet all four stay in the report.
  EXPECT_EQ(split.ChargeTotals[1], 3);
  EXPECT_EQ(RowsOf(split.MsnReports[1]).size(), 4u + 3u);
}

TEST(MsnSplitTest, OverflowingTotalIsAFault) {
  struct Case {
    std::vector<std::string_view> units;
    bool overflows;
  } cases[] = {
      {{"2147483647", "1"}, true},
      {{"-2147483648", "-1"}, true},
      {{"2147483647", "1", "-1"}, true},  // checked at every step
      {{"2147483647", "-1", "1"}, false},
      {{"2147483647", "1"}, false},  // on MSN 1, which is not evaluated
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    Rows calls;
    for (std::string_view units : cases[k].units) {
      // The last case puts its calls on index 1 while the highest is 0, so their units reach no
      // total.
      calls.push_back(Call(k == 4 ? "1" : "0", units));
    }
    OutgoingCallList outgoing = Outgoing(calls);
    MsnSplit split;
    try {
      SplitCalls(outgoing, 0, split);
      // Reached only when SplitCalls raised no fault.
      EXPECT_FALSE(cases[k].overflows) << "case " << k;
    } catch (const platform::Fault& fault) {
      EXPECT_TRUE(cases[k].overflows) << "case " << k;
      EXPECT_EQ(fault.kind(), platform::FaultKind::kIntOverflow);
    }
  }
}

}  // namespace
}  // namespace zuduvora
