#include "calllog/line_format.h"

#include <gtest/gtest.h>

#include <string>

namespace zuduvora {
namespace {

// 19 bytes of date and time, as the driver writes field 1.
constexpr std::string_view kStamp = "24.12.2026 18:30:05";

TEST(LineFormatTest, OutgoingCall) {
  struct Case {
    std::string line;
    bool outgoing;
  } cases[] = {
      {std::string(kStamp) + ",OUT,0301234,1,0,0,3", true},
      {std::string(kStamp) + ",OUT,", true},  // exactly 24 bytes
      {std::string(kStamp) + ",out,0301234,1,0,0,3", false},
      {std::string(kStamp) + ",IN,0301234,1,0,0,3", false},
      {std::string(kStamp).substr(1) + ",OUT,0301234,1", false},  // at 19
      {std::string(kStamp) + "0,OUT,0301234,1", false},           // at 21
      {std::string(kStamp) + ",OUT", false},  // shorter than 24 bytes
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOutgoingCall(c.line), c.outgoing) << c.line;
  }
}

TEST(LineFormatTest, MsnIndexAndChargeUnits) {
  struct Case {
    std::string_view line;
    int32_t msn_index, units;
  } cases[] = {
      {"t,OUT,030,1,10,20,3,x", 1, 3},
      {"t,OUT,030,12,10,20,3,x", 1, 3},  // first digit only
      {"t,OUT,030,A,10,20,3,x", 0, 3},
      {"t,OUT,030, 5,10,20,3,x", 0, 3},
      {"t,OUT,030,,10,20,3,x", 0, 3},
      {"t,OUT,030,2,10,20,-3,x", 2, -3},
      {"t,OUT,030,2,10,20,$10,x", 2, 16},
      {"t,OUT,030,2,10,20,1.5,x", 2, 0},
      {"t,OUT,030,2,10,20,,x", 2, 0},
      {"t,OUT,030,2,10,20,7", 2, 0},  // the seventh field is the last
      // Only two commas: both are read after the second one.
      {"t,OUT,7", 7, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MsnIndexOfRest(SkipFields(c.line, 3)), c.msn_index) << c.line;
    EXPECT_EQ(ChargeUnitsOf(SkipFields(c.line, 6)), c.units) << c.line;
  }
}

TEST(LineFormatTest, SkipFieldsStopsAfterLastComma) {
  EXPECT_EQ(SkipFields("a,b,c", 1), "b,c");
  EXPECT_EQ(SkipFields("a,b,c", 5), "c");
  EXPECT_EQ(SkipFields("a,b,", 2), "");
  EXPECT_EQ(SkipFields("abc", 3), "abc");
}

}  // namespace
}  // namespace zuduvora
