/*
 * Pins down the edge behaviour of number parsing, number formatting and the bounded TextLine
 * helpers. Parsing reports bad input as 0 rather than as an error, so a caller cannot tell it from
 * a real zero. Text positions count from 1, and text beyond 255 bytes is dropped silently.
 */
#include "text/text_line.h"

#include <gtest/gtest.h>

#include <string>

namespace zuduvora {
namespace {

// Blanks are accepted around a number but not inside it, and a sign cannot be combined with the $
// hex prefix. Values wrap to signed 32 bits, so 4294967295 reads as -1.
TEST(ReadNumberTest, Cases) {
  struct Case {
    std::string_view text;
    int32_t expected;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {" 12 ", 12},
      {"-3", -3},
      {"$1F", 31},
      {"$1f", 31},
      {"$", 0},
      {"-", 0},
      {"+5", 0},
      {"1.5", 0},
      {"12a", 0},
      {"1 2", 0},
      {"\t7", 0},  // a tab is no blank
      {"$-1", 0},
      {"-$1", 0},
      {"2147483648", INT32_MIN},
      {"4294967295", -1},
      {"4294967296", 0},  // wraps modulo 2^32
      {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"007", 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadNumber(c.text), c.expected) << "text '" << c.text << "'";
  }
}

// The parsed value is reduced modulo 256: 300 - 256 gives 44, and -1 gives 255.
TEST(ReadByteNumberTest, KeepsLowEightBits) {
  struct Case {
    std::string_view text;
    int expected;
  } cases[] = {
      {"3", 3}, {"256", 0}, {"257", 1}, {"300", 44}, {"-1", 255}, {"abc", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadByteNumber(c.text), c.expected) << "text '" << c.text << "'";
  }
}

TEST(WriteNumberTest, PlainDecimal) {
  EXPECT_EQ(WriteNumber(0).View(), "0");
  EXPECT_EQ(WriteNumber(-12).View(), "-12");
  EXPECT_EQ(WriteNumber(4711).View(), "4711");
  // INT32_MIN has no positive int32_t counterpart, so negating it before extracting digits would
  // overflow.
  EXPECT_EQ(WriteNumber(INT32_MIN).View(), "-2147483648");
  EXPECT_EQ(WriteNumber(INT32_MAX).View(), "2147483647");
}

TEST(TextLineTest, AssignAndAppendCutAfter255Bytes) {
  TextLine line(std::string(250, 'a'));
  // Only five bytes are free, so the append keeps "01234" and drops the rest.
  AppendText(line, "0123456789");
  EXPECT_EQ(line.View(), std::string(250, 'a') + "01234");
  AppendText(line, "more");
  EXPECT_EQ(line.size(), 255u);

  AssignText(line, std::string(300, 'b'));
  EXPECT_EQ(line.View(), std::string(255, 'b'));

  // NUL is an ordinary byte.
  AssignText(line, std::string_view("a\0b", 3));
  EXPECT_EQ(line.size(), 3u);
  EXPECT_EQ(line.View(), std::string_view("a\0b", 3));
}

TEST(TextLineTest, AssignFromItself) {
  TextLine line("abcdef");
  // Source and destination are the same line, so the result must survive any overlap.
  AssignText(line, Substring(line, 3, 3));
  EXPECT_EQ(line.View(), "cde");
}

TEST(TextLineTest, UpperCaseTouchesOnlyAToZ) {
  EXPECT_EQ(UpperCase("a:\\abc\\logfile").View(), "A:\\ABC\\LOGFILE");
  // The braces directly follow Z and z in ASCII, which catches an off-by-one range check.
  EXPECT_EQ(UpperCase("gr\x81n\x84\x94{z}").View(), "GR\x81N\x84\x94{Z}");
}

TEST(TextLineTest, SubstringAndFindFirst) {
  struct Case {
    int32_t index, count;
    std::string_view expected;
  } cases[] = {
      {1, 3, "abc"}, {4, 10, "def"}, {0, 2, "ab"},  {-5, 1, "a"},
      {7, 1, ""},    {2, 0, ""},     {2, -1, ""},   {6, 1, "f"},
  };
  // An index below 1 acts as 1 without shortening the count: index 0, count 2 still yields "ab".
  for (const Case& c : cases) {
    EXPECT_EQ(Substring("abcdef", c.index, c.count), c.expected)
        << "index " << c.index << " count " << c.count;
  }
  EXPECT_EQ(FindFirst(',', "ab,c,"), 3);
  EXPECT_EQ(FindFirst(',', "abc"), 0);
  EXPECT_EQ(FindFirst(',', ""), 0);
}

}  // namespace
}  // namespace zuduvora
