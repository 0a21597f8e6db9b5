/*
 * Feeds whole argument texts to the parameter check and compares its verdict, the settings and the
 * console bytes with literals. Check runs each case with fresh settings and a captured console;
 * Echo builds the block expected after any error message. The echo is expected for refused
 * parameters too, so most cases compare it as well as the verdict.
 */
#include "app/parameters.h"

#include <gtest/gtest.h>

#include <string>

#include "capture_stdout.h"
#include "expected_output.h"

namespace zuduvora {
namespace {

using test::CaptureStdout;
using test::Preamble;

struct Checked {
  bool ok;
  RunSettings settings;
  std::string out;
};

// The braces zero the verdict and give default settings, so nothing carries over from one case to
// the next.
Checked Check(std::string_view argument_text) {
  Checked result{};
  platform::Console console;
  result.out = CaptureStdout([&] {
    result.ok = CheckParameters(console, argument_text, result.settings);
  });
  return result;
}

// The echo block alone, without the title that Main prints first.
std::string Echo(std::string_view in, std::string_view out,
                 std::string_view count) {
  // The title is cut off by its length, not searched for, so this literal must match the start of
  // Preamble's text, blank line included.
  return Preamble(in, out, count).substr(
      std::string_view("MORV-Kosten-Auswertung Version 0.2\r\n\r\n").size());
}

TEST(SplitParametersTest, BlanksSeparateOnce) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(SplitParameters("a  b c "), (Words{"a", "b", "c"}));
  EXPECT_EQ(SplitParameters("  a"), (Words{"a"}));
  // Only the blank separates: a tab stays inside its word, and quotes hold nothing together.
  EXPECT_EQ(SplitParameters("a\tb \"c d\""), (Words{"a\tb", "\"c", "d\""}));
  EXPECT_EQ(SplitParameters(""), Words{});
}

TEST(CheckParametersTest, MsnCount) {
  // The verdicts agree with a count taken modulo 256, as ReadByteNumber does: 257 becomes 1, so
  // the highest index is 0, while -1 becomes 255 and is refused. For refused counts `highest` is a
  // filler that is not compared.
  struct Case {
    std::string_view count;
    bool ok;
    int highest;
  } cases[] = {
      {"1", true, 0},   {"10", true, 9},  {"3", true, 2},  {"257", true, 0},
      {"$A", true, 9},  {"0", false, 0},  {"11", false, 0}, {"255", false, 0},
      {"abc", false, 0}, {"-1", false, 0},
  };
  for (const Case& c : cases) {
    Checked r = Check("log out " + std::string(c.count));
    ASSERT_EQ(r.ok, c.ok) << "count " << c.count;
    std::string expected = Echo("log", "out", c.count);
    if (c.ok) {
      EXPECT_EQ(r.settings.HighestMsnIndex, c.highest) << "count " << c.count;
    } else {
      expected = "Der Parameter <Anzahl MSNs> ist fehlerhaft!\r\n" + expected;
    }
    EXPECT_EQ(r.out, expected) << "count " << c.count;
  }
}

TEST(CheckParametersTest, OutputDirGetsSeparatorAndUpperCase) {
  // A path ending in a separator or a colon gets nothing added; others get "\" on the console and
  // "/" for the file system. The literals with 0x81 are split because the "c" behind it would be
  // read as another hexadecimal digit.
  struct Case {
    std::string_view typed, shown, for_system;
  } cases[] = {
      {"g:\\bt\\log", "G:\\BT\\LOG\\", "g:/bt/log/"},
      {"g:", "G:", "g:"},
      {"g:/x/", "G:/X/", "g:/x/"},
      {"out", "OUT\\", "out/"},
      {"out\\", "OUT\\", "out/"},
      {"r\x81" "ck", "R\x81" "CK\\", "r\x81" "ck/"},
  };
  for (const Case& c : cases) {
    Checked r = Check("in " + std::string(c.typed) + " 2");
    ASSERT_TRUE(r.ok) << c.typed;
    EXPECT_EQ(r.settings.OutputDir.Shown.View(), c.shown) << c.typed;
    EXPECT_EQ(r.settings.OutputDir.ForSystem, c.for_system) << c.typed;
  }
}

TEST(CheckParametersTest, InputKeepsBothForms) {
  Checked r = Check("logs/isdn\x81.log out 1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.settings.InputPath.Shown.View(), "LOGS/ISDN\x81.LOG");
  EXPECT_EQ(r.settings.InputPath.ForSystem, "logs/isdn\x81.log");
  // The echo shows what was typed.
  EXPECT_EQ(r.out, Echo("logs/isdn\x81.log", "out", "1"));
}

TEST(CheckParametersTest, WrongCountStillEchoes) {
  // Missing words are echoed as empty and a fourth is not echoed. In the last case the count 3
  // would be valid by itself, so the refusal comes from the number of words.
  struct Case {
    std::string_view text, in, out, count;
  } cases[] = {
      {"", "", "", ""},
      {"log", "log", "", ""},
      {"log out", "log", "out", ""},
      {"log out 3 extra", "log", "out", "3"},
  };
  for (const Case& c : cases) {
    Checked r = Check(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.out, "Anzahl der Parameter stimmt nicht!\r\n" +
                         Echo(c.in, c.out, c.count))
        << c.text;
  }
}

TEST(CheckParametersTest, ConsoleShows255BytesFileSystemGetsTheWholePath) {
  // Both paths are 300 bytes long, 45 more than a TextLine holds.
  const std::string long_dir = std::string(299, 'd') + "\\";
  const std::string long_in = std::string(200, 'i') + "/" + std::string(99, 'j');
  Checked r = Check(long_in + " " + long_dir + " 1");
  ASSERT_TRUE(r.ok);
  // 255 bytes shown, upper-cased; the "\\" at the end no longer fits.
  EXPECT_EQ(r.settings.OutputDir.Shown.View(), std::string(255, 'D'));
  // The typed "\" turns into the closing "/", and no second one is added.
  EXPECT_EQ(r.settings.OutputDir.ForSystem, std::string(299, 'd') + "/");
  EXPECT_EQ(r.settings.InputPath.Shown.View(),
            std::string(200, 'I') + "/" + std::string(54, 'J'));
  EXPECT_EQ(r.settings.InputPath.ForSystem, long_in);
  // The echo is cut at 255 bytes like the shown paths but keeps the typed case; the directory's
  // own "\" was byte 300 and is lost.
  EXPECT_EQ(r.out, Echo(long_in.substr(0, 255), std::string(255, 'd'), "1"));
}

}  // namespace
}  // namespace zuduvora
