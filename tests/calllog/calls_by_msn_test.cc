#include "calllog/calls_by_msn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_output.h"

namespace zuduvora {
namespace {

using test::Call;
using Rows = std::vector<std::string>;

TEST(CallsByMsnTest, SumsByIndex) {
  const Rows calls = {
      Call("0", "3"),  Call("1", "$10"), Call("5", "99"),  // 5: above 3 MSNs
      Call("A", "2"),  Call(" 1", "1"),  Call("", "1.5"),
      Call("1", "-3"), Call("0", "4"),
  };
  CallsByMsn sums(2);
  std::vector<int> indexes;
  for (const std::string& call : calls) indexes.push_back(sums.Sum(call));
  // A non-digit MSN counts as 0; a call above the count goes nowhere.
  EXPECT_EQ(indexes, (std::vector<int>{0, 1, -1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(sums.ChargeTotal(0), 10);
  EXPECT_EQ(sums.ChargeTotal(1), 13);
  EXPECT_EQ(sums.ChargeTotal(2), 0);
  EXPECT_EQ(sums.ChargeTotal(5), 0);
}

TEST(CallsByMsnTest, ShortLinesFollowTheFieldRules) {
  // Fewer than seven commas: the fields are taken as the log format says.
  const Rows calls = {
      "24.12.2026 18:30:05,OUT,030,1,10,20,7",    // seventh field last: 0
      "24.12.2026 18:30:05,OUT,1",                // index and units from "1"
      "24.12.2026 18:30:05,OUT,030,1,10,20,5,x",  // 5
      "24.12.2026 18:30:05,OUT,030,1,10,20,-2,",  // -2
      "24.12.2026 18:30:05,OUT,030,2,10,20,9,",   // above the count
  };
  CallsByMsn sums(1);
  std::vector<int> indexes;
  for (const std::string& call : calls) indexes.push_back(sums.Sum(call));
  EXPECT_EQ(indexes, (std::vector<int>{1, 1, 1, 1, -1}));
  EXPECT_EQ(sums.ChargeTotal(1), 3);
}

TEST(CallsByMsnTest, OverflowIsNotedAtEveryStep) {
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
    CallsByMsn sums(0);
    for (std::string_view units : c.units) sums.Sum(Call(c.msn, units));
    EXPECT_EQ(sums.TotalOverflowed(0), c.overflows)
        << "MSN " << c.msn << ", " << c.units.size() << " calls";
    EXPECT_FALSE(sums.TotalOverflowed(1));
  }
}

}  // namespace
}  // namespace zuduvora
