// Runs the built binary and checks its console bytes, exit status and
// report files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace zuduvora {
namespace {

using test::Block;
using test::Call;
using test::FileExists;
using test::kHeader;
using test::HelpText;
using test::Preamble;
using test::ReadFileBytes;
using test::RunOptions;
using test::RunTool;
using test::ScopedTempDir;
using test::ToolResult;
using test::WriteFileBytes;
using ::testing::MatchesRegex;

std::string Announce(int n, std::string_view dir) {
  return "Schreibe MSN-Nummer: " + std::to_string(n) + "\r\nDatei: " +
         std::string(dir) + "logfile." + std::to_string(n) + "\r\n\r\n";
}

std::string PhaseLines(std::string_view shown_input) {
  const std::string in(shown_input);
  return "Die Datei: " + in + " wurde eingelesen.\r\n\r\n" + "Die Datei: " +
         in + " wurde gepr\x81" "ft.\r\n\r\n";
}

const char kFaultReport[] =
    "Exception occured: %s at \\$[0-9A-F]{8}\r\nProgram is terminated.\r\n";

std::string FaultReport(const char* text) {
  char buf[256];
  std::snprintf(buf, sizeof(buf), kFaultReport, text);
  return buf;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  }
  ToolResult Run(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = tmp_.path();
    return RunTool(args, options);
  }
  ScopedTempDir tmp_;
};

TEST_F(EndToEndTest, WholeJobCreatesThenAppends) {
  const std::vector<std::string> msn0 = {Call("0", "3"), Call("A", "-1")};
  const std::vector<std::string> msn1 = {Call("1", "$10"), Call("12", "4")};
  std::string log = msn0[0] + "\r\n" + Call("1", "9", "IN") + "\r\n" +
                    msn1[0] + "\n" + Call("5", "7") + "\r" + msn0[1] +
                    "\r\n" + msn1[1] + "\r\n";
  WriteFileBytes(tmp_.File("Calls.log"), log);

  const std::string expected_out =
      Preamble("Calls.log", "out", "3") + PhaseLines("CALLS.LOG") +
      Announce(0, "OUT\\") + Announce(1, "OUT\\") + Announce(2, "OUT\\");
  for (int run = 1; run <= 2; ++run) {
    ToolResult r = Run({"Calls.log", "out", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected_out);
    EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")),
              run == 1 ? Block(msn0, 2) : Block(msn0, 2) + Block(msn0, 2));
    EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.2")),
              run == 1 ? Block({}, 0) : Block({}, 0) + Block({}, 0));
  }
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.1")),
            Block(msn1, 20) + Block(msn1, 20));
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.3")));
}

TEST_F(EndToEndTest, EmptyLogFromStandardInput) {
  ToolResult r = Run({"/dev/stdin", "out/", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Preamble("/dev/stdin", "out/", "1") +
                       PhaseLines("/DEV/STDIN") + Announce(0, "OUT/"));
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), Block({}, 0));
}

TEST_F(EndToEndTest, RefusedCalls) {
  struct Case {
    std::vector<std::string> args;
    std::string message, in, out, count;
  } cases[] = {
      {{"log"}, "Anzahl der Parameter stimmt nicht!", "log", "", ""},
      {{"log", "out"}, "Anzahl der Parameter stimmt nicht!", "log", "out", ""},
      {{}, "Anzahl der Parameter stimmt nicht!", "", "", ""},
      {{"a b", "out", "2"}, "Anzahl der Parameter stimmt nicht!", "a", "b",
       "out"},
      {{"log", "out", "11"}, "Der Parameter <Anzahl MSNs> ist fehlerhaft!",
       "log", "out", "11"},
      {{"log", "out", "abc"}, "Der Parameter <Anzahl MSNs> ist fehlerhaft!",
       "log", "out", "abc"},
  };
  for (const Case& c : cases) {
    ToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 3) << c.message;
    std::string preamble = Preamble(c.in, c.out, c.count);
    std::string title = "MORV-Kosten-Auswertung Version 0.2\r\n\r\n";
    EXPECT_EQ(r.out, title + c.message + "\r\n" +
                         preamble.substr(title.size()) + HelpText())
        << c.message;
  }
}

TEST_F(EndToEndTest, LogThatCannotBeOpened) {
  const std::string long_name(240, 'n');
  struct Case {
    std::string input, message;
  } cases[] = {
      {"missing.log",
       "Auf die Datei: MISSING.LOG konnte nicht zugegriffen werden!"},
      {"out", "Auf die Datei: OUT konnte nicht zugegriffen werden!"},  // a dir
      // The message is one text line: cut after 255 bytes.
      {long_name, ("Auf die Datei: " + std::string(240, 'N')).substr(0, 255)},
  };
  for (const Case& c : cases) {
    ToolResult r = Run({c.input, "out", "2"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, Preamble(c.input, "out", "2") + c.message + "\r\n" +
                         HelpText());
  }
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.0")));
}

TEST_F(EndToEndTest, ReadErrorIsAFault) {
  // /proc/self/mem opens but cannot be read from its start.
  ToolResult r = Run({"/proc/self/mem", "out", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.out, MatchesRegex(Preamble("/proc/self/mem", "out", "1") +
                                  FaultReport("Input/Output error \\(EInOutError\\)")));
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.0")));
}

TEST_F(EndToEndTest, OverflowingTotalIsAFaultBeforeAnyReport) {
  WriteFileBytes(tmp_.File("log"), Call("0", "2147483647") + "\r\n" +
                                       Call("0", "1") + "\r\n");
  ToolResult r = Run({"log", "out", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.out,
              MatchesRegex(Preamble("log", "out", "1") +
                           "Die Datei: LOG wurde eingelesen.\r\n\r\n" +
                           FaultReport("Integer Overflow \\(EIntOverflow\\)")));
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.0")));
  // The same fault of the same binary names the same code address, wherever
  // the system loaded it.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Run({"log", "out", "1"}).out, r.out);
}

TEST_F(EndToEndTest, ReportFailures) {
  WriteFileBytes(tmp_.File("log"), Call("0", "1") + "\r\n");
  // A missing directory: both lines, no line end after the second.
  ToolResult r = Run({"log", "nowhere", "2"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, Preamble("log", "nowhere", "2") + PhaseLines("LOG") +
                       Announce(0, "NOWHERE\\") +
                       "Zugriff auf Datei nicht m\x94glich: NOWHERE\\logfile.0"
                       "\r\nVerzeichnis existiert nicht: NOWHERE\\");
  EXPECT_FALSE(FileExists(tmp_.File("nowhere")));

  // A report that is a directory at index 1: the run is refused whole,
  // report 0, announced before, included.
  ASSERT_EQ(::mkdir(tmp_.File("out/logfile.1").c_str(), 0777), 0);
  r = Run({"log", "out", "3"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, Preamble("log", "out", "3") + PhaseLines("LOG") +
                       Announce(0, "OUT\\") + Announce(1, "OUT\\") +
                       "Zugriff auf Datei nicht m\x94glich: "
                       "OUT\\logfile.1\r\n");
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.0")));
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.2")));
  EXPECT_FALSE(FileExists(tmp_.File("out/.logfile.journal")));

  // A report that cannot take its block is the I/O fault.
  ASSERT_EQ(::mkdir(tmp_.File("full").c_str(), 0777), 0);
  ASSERT_EQ(::symlink("/dev/full", tmp_.File("full/logfile.0").c_str()), 0);
  r = Run({"log", "full", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.out, MatchesRegex(".*" + Announce(0, "FULL\\\\") +
                                  FaultReport("Input/Output error \\(EInOutError\\)")));
  EXPECT_FALSE(FileExists(tmp_.File("full/logfile.1")));
}

}  // namespace
}  // namespace zuduvora
