// Runs the built binary and checks its console bytes, exit status and
// report files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_output.h"
#include "report/interrupted_run.h"
#include "run_tool.h"
#include "scoped_temp_dir.h"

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

// Each test writes a log into a fresh temporary directory, starts the tool there and compares the
// results with text built by the helpers at the top and by Preamble, HelpText and Block. Expected
// output is put together in the order the tool prints it: preamble, phase lines, then one
// announcement per report, so a run that stops early is expected to show just the leading pieces.
// The statuses separate the outcomes: 0 for help or version, 1 for a finished evaluation, 2 for a
// fault, 3 for refused parameters, 4 for a log that cannot be opened and 6 for one without call
// lines.
std::string Announce(int n, std::string_view dir) {
  return "Schreibe MSN-Nummer: " + std::to_string(n) + "\r\nDatei: " +
         std::string(dir) + "logfile." + std::to_string(n) + "\r\n\r\n";
}

// Takes the name as the console shows it, so callers pass the upper-case form: CALLS.LOG for the
// argument Calls.log. The two lines belong together only when reading and checking both succeed;
// tests of earlier stops spell out the first line themselves.
std::string PhaseLines(std::string_view shown_input) {
  const std::string in(shown_input);
  // The second literal is split after \x81 because a hex escape takes in every hex digit that
  // follows, and the f of the next piece would become part of it.
  return "Die Datei: " + in + " wurde eingelesen.\r\n\r\n" + "Die Datei: " +
         in + " wurde gepr\x81" "ft.\r\n\r\n";
}

// Serves first as a printf format, for %s, and then as a regular expression, in which \\$ is a
// literal dollar sign followed by exactly eight upper-case hex digits. The address is matched by
// shape because its value depends on the build.
const char kFaultReport[] =
    "Exception occured: %s at \\$[0-9A-F]{8}\r\nProgram is terminated.\r\n";

// The text ends up inside a regular expression, so callers must escape its parentheses themselves.
// Text that does not fit the 256-byte buffer would be cut off.
std::string FaultReport(const char* text) {
  char buf[256];
  std::snprintf(buf, sizeof(buf), kFaultReport, text);
  return buf;
}

class EndToEndTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so out starts empty every time and reports of
  // one test cannot be appended to those of another.
  void SetUp() override {
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  }
  // With the temporary directory as working directory, tests can pass short relative names, and
  // the expected console text stays free of the random path.
  ToolResult Run(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = tmp_.path();
    return RunTool(args, options);
  }
  ScopedTempDir tmp_;
};

TEST_F(EndToEndTest, WholeJobCreatesThenAppends) {
  // The totals follow from the last field: 3 + -1 = 2 for report 0, and $10, read as hexadecimal
  // 16, + 4 = 20 for report 1. The numbers A and 12 are expected to count towards reports 0 and 1.
  const std::vector<std::string> msn0 = {Call("0", "3"), Call("A", "-1")};
  const std::vector<std::string> msn1 = {Call("1", "$10"), Call("12", "4")};
  // Mixes CRLF, LF and a lone CR as line ends. The incoming call for 1 and the call for 5, which
  // lies above the count of 3, must appear in no report.
  std::string log = msn0[0] + "\r\n" + Call("1", "9", "IN") + "\r\n" +
                    msn1[0] + "\n" + Call("5", "7") + "\r" + msn0[1] +
                    "\r\n" + msn1[1] + "\r\n";
  WriteFileBytes(tmp_.File("Calls.log"), log);

  const std::string expected_out =
      Preamble("Calls.log", "out", "3") + PhaseLines("CALLS.LOG") +
      Announce(0, "OUT\\") + Announce(1, "OUT\\") + Announce(2, "OUT\\");
  // The second run gets the same input and must print the same text, but each report then holds
  // its block twice. Report 2 has no calls and still gets a block with total 0.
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

// A UTF-8 byte-order mark in front of the example log is passed over: the
// first call is judged, copied and counted without it, from a file and
// through a pipe, and the reports are the example's.
TEST_F(EndToEndTest, ByteOrderMarkAtTheStartIsPassedOver) {
  const std::string examples = ZUDUVORA_EXAMPLES;
  const std::string log = "\xef\xbb\xbf" + ReadFileBytes(examples + "/logfile");
  WriteFileBytes(tmp_.File("log"), log);
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    std::filesystem::remove_all(tmp_.File("out"));
    std::filesystem::create_directory(tmp_.File("out"));
    RunOptions options;
    options.cwd = tmp_.path();
    if (pipe) options.standard_input = log;
    ToolResult r = RunTool({pipe ? "-" : "log", "out", "3"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "zuduvora: 1 abgehende Verbindung mit MSN-Index ab 3 "
              "ausgelassen (MSN-Index 5).\n");
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(
          ReadFileBytes(tmp_.File("out/logfile." + std::to_string(n))),
          ReadFileBytes(examples + "/reports/logfile." + std::to_string(n)))
          << n;
    }
  }
}

// A log that is one of the reports, evaluated into its own directory, is
// read as far as it was long: the block the run appends while it still
// reads is no call of the log.  On one core the log is large enough that
// writing begins before the reading ends.
TEST_F(EndToEndTest, LogThatIsOneOfTheReportsIsReadAsItWas) {
  std::vector<std::string> blocks;
  const std::string log = test::MakeLog(300000, &blocks);
  WriteFileBytes(tmp_.File("out/logfile.0"), log);
  RunOptions options;
  options.cwd = tmp_.path();
  options.one_core = true;
  const ToolResult r = RunTool({"out/logfile.0", "out", "1"}, options);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string report = ReadFileBytes(tmp_.File("out/logfile.0"));
  EXPECT_EQ(report.size(), log.size() + blocks[0].size());
  EXPECT_TRUE(report == log + blocks[0]);
}

// A log that is one of the reports, with an interrupted run's torn block
// behind it: rolling that block back changes the log after it was read,
// so the run ends in the fault and asks to be run again, which then counts
// every call once.
TEST_F(EndToEndTest, LogThatIsAReportWithATornBlockIsReadAgain) {
  std::vector<std::string> blocks;
  const std::string log = test::MakeLog(30, &blocks);
  test::PlantInterruptedRun(
      tmp_.File("out/"), "",
      {{0, log, blocks[0].substr(0, blocks[0].size() - 5), blocks[0].size()}});
  ToolResult r = Run({"out/logfile.0", "out", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("das Protokoll wurde waehrend des Lesens geaendert"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), log);
  r = Run({"out/logfile.0", "out", "1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), log + blocks[0]);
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
    std::string message, in, out, count, cause;
  } cases[] = {
      {{"log"}, "Anzahl der Parameter stimmt nicht!", "log", "", "",
       "1 Parameter angegeben, drei werden gebraucht."},
      {{"log", "out"}, "Anzahl der Parameter stimmt nicht!", "log", "out", "",
       "2 Parameter angegeben, drei werden gebraucht."},
      {{}, "Anzahl der Parameter stimmt nicht!", "", "", "",
       "0 Parameter angegeben, drei werden gebraucht."},
      {{"a b", "out", "2"}, "Anzahl der Parameter stimmt nicht!", "a", "b",
       "out", "4 Parameter angegeben, drei werden gebraucht."},
      {{"log", "out", "11"}, "Der Parameter <Anzahl MSNs> ist fehlerhaft!",
       "log", "out", "11", "Anzahl MSNs \"11\": erlaubt sind 1 bis 10."},
      {{"log", "out", "abc"}, "Der Parameter <Anzahl MSNs> ist fehlerhaft!",
       "log", "out", "abc", "Anzahl MSNs \"abc\": erlaubt sind 1 bis 10."},
  };
  for (const Case& c : cases) {
    ToolResult r = Run(c.args);
    EXPECT_EQ(r.status, 3) << c.message;
    std::string preamble = Preamble(c.in, c.out, c.count);
    std::string title = "MORV-Kosten-Auswertung Version 0.2\r\n\r\n";
    EXPECT_EQ(r.out, title + c.message + "\r\n" +
                         preamble.substr(title.size()) + HelpText())
        << c.message;
    EXPECT_EQ(r.err, "zuduvora: " + c.cause + "\n");
  }
}

// A count read modulo 256 is accepted, and standard error says what it was
// taken as; "$A" is ten as written.
TEST_F(EndToEndTest, CountReadModulo256IsNoted) {
  WriteFileBytes(tmp_.File("log"), Call("0", "3") + "\r\n");
  struct Case {
    std::string count, note;
    int reports;
  } cases[] = {
      {"257", "zuduvora: Anzahl MSNs \"257\" gilt als 1.\n", 1},
      {"266", "zuduvora: Anzahl MSNs \"266\" gilt als 10.\n", 10},
      {"-254", "zuduvora: Anzahl MSNs \"-254\" gilt als 2.\n", 2},
      {"$A", "", 10},
      {"10", "", 10},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::mkdir(tmp_.File("out" + c.count).c_str(), 0777), 0);
    ToolResult r = Run({"log", "out" + c.count, c.count});
    EXPECT_EQ(r.status, 1) << c.count;
    EXPECT_EQ(r.err, c.note) << c.count;
    EXPECT_TRUE(FileExists(tmp_.File("out" + c.count + "/logfile." +
                                      std::to_string(c.reports - 1))))
        << c.count;
    EXPECT_FALSE(FileExists(tmp_.File("out" + c.count + "/logfile." +
                                      std::to_string(c.reports))))
        << c.count;
  }
}

// Outgoing calls of an index at or above the count are counted per index
// and named on standard error; incoming ones, and those behind a Ctrl-Z, are
// no calls of the log.
TEST_F(EndToEndTest, CallsLeftOutAreCounted) {
  const std::string in = Call("9", "1", "IN") + "\r\n";
  auto calls = [](std::string_view msn, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += Call(msn, "1") + "\r\n";
    return text;
  };
  struct Case {
    std::string log, count, err;
  } cases[] = {
      {calls("0", 2) + in, "3", ""},
      {calls("5", 1) + in, "3",
       "zuduvora: 1 abgehende Verbindung mit MSN-Index ab 3 ausgelassen "
       "(MSN-Index 5).\n"},
      {calls("9", 4) + calls("0", 1) + calls("3", 7) + in + calls("5", 1) +
           "\x1a" + calls("7", 1),
       "3",
       "zuduvora: 12 abgehende Verbindungen mit MSN-Index ab 3 ausgelassen "
       "(MSN-Index 3, 5, 9).\n"},
      {calls("9", 1), "10", ""},
      {calls("1", 1) + calls("2", 1), "1",
       "zuduvora: 2 abgehende Verbindungen mit MSN-Index ab 1 ausgelassen "
       "(MSN-Index 1, 2).\n"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(tmp_.File("log"), c.log);
    const ToolResult r = Run({"log", "out", c.count});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    // The test's own model of the line agrees where no Ctrl-Z cuts the log.
    if (c.log.find('\x1a') == std::string::npos) {
      EXPECT_EQ(test::LeftOutLine(c.log, std::stoi(c.count)), c.err);
    }
  }
}

// No bytes, a lone byte-order mark or a lone Ctrl-Z, from a pipe or a
// file: every report gets a block with the total 0, and standard error says
// that the log was empty.  Empty lines are lines.
TEST_F(EndToEndTest, EmptyLogIsNoted) {
  const std::string note =
      "zuduvora: das Protokoll war leer; jeder Bericht erhielt einen Block mit "
      "der Summe 0.\n";
  struct Case {
    const char* name;
    std::string log;
    bool pipe;
    std::string err;
  } cases[] = {
      {"nothing through a pipe", "", true, note},
      {"an empty file", "", false, note},
      {"a lone byte-order mark", "\xef\xbb\xbf", false, note},
      {"a lone Ctrl-Z", "\x1a", true, note},
      {"empty lines", "\r\n", false, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(tmp_.File("out"));
    std::filesystem::create_directory(tmp_.File("out"));
    WriteFileBytes(tmp_.File("log"), c.log);
    RunOptions options;
    options.cwd = tmp_.path();
    if (c.pipe) options.standard_input = c.log;
    const std::string input = c.pipe ? "-" : "log";
    const ToolResult r = RunTool({input, "out", "3"}, options);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, Preamble(input, "out", "3") +
                         PhaseLines(c.pipe ? "-" : "LOG") +
                         Announce(0, "OUT\\") + Announce(1, "OUT\\") +
                         Announce(2, "OUT\\"))
        << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile." + std::to_string(n))),
                Block({}, 0))
          << c.name;
    }
  }
}

// A report whose new block, holding calls, is byte for byte the block
// before it is named on standard error; the block is appended all the same.
TEST_F(EndToEndTest, BlockThatRepeatsTheOneBeforeIsNoted) {
  auto again = [](int n) {
    return "zuduvora: out/logfile." + std::to_string(n) +
           ": der neue Block gleicht Byte fuer Byte dem vorigen; wurde "
           "dasselbe Protokoll zweimal ausgewertet?\n";
  };
  // Calls of MSN 0 and 2 only: report 1 gets blocks without calls.
  const std::string log = Call("0", "3") + "\r\n" + Call("2", "4") + "\r\n" +
                          Call("0", "5") + "\r\n";
  // Report 0's block as long, with the same totals and first call, one byte
  // apart inside.
  std::string close = log;
  close[close.rfind("0301234")] = '9';
  // Report 0's calls in another order: the same length and totals.
  const std::string reordered = Call("0", "5") + "\r\n" + Call("2", "4") +
                                "\r\n" + Call("0", "3") + "\r\n";
  // A block of many read-backs: one byte apart in the middle only.
  std::string long_log;
  for (int i = 0; i < 3000; ++i) long_log += Call("0", "1") + "\r\n";
  // The called number of call 1500 (after "24.12.2026 18:30:05,OUT,").
  std::string long_close = long_log;
  long_close[1500 * (Call("0", "1").size() + 2) + 24] = '9';
  struct Step {
    const char* name;
    std::string log;
    bool pipe;
    std::string err;
  } steps[] = {
      {"the first run", log, false, ""},
      {"the same log again", log, false, again(0) + again(2)},
      {"and again, through a pipe", log, true, again(0) + again(2)},
      // Report 0 differs, report 2 is the same again.
      {"one byte apart", close, false, again(2)},
      {"the calls reordered", reordered, true, again(2)},
      {"another log", Call("0", "7") + "\r\n", false, ""},
      {"a long log", long_log, false, ""},
      {"the long log again", long_log, true, again(0)},
      {"a long log one byte apart", long_close, false, ""},
  };
  std::string reports[3];
  for (const Step& s : steps) {
    WriteFileBytes(tmp_.File("log"), s.log);
    RunOptions options;
    options.cwd = tmp_.path();
    if (s.pipe) options.standard_input = s.log;
    const ToolResult r = RunTool({s.pipe ? "-" : "log", "out", "3"}, options);
    EXPECT_EQ(r.status, 1) << s.name;
    EXPECT_EQ(r.err, s.err) << s.name;
    for (int n = 0; n < 3; ++n) {
      const std::string report =
          ReadFileBytes(tmp_.File("out/logfile." + std::to_string(n)));
      EXPECT_TRUE(report.starts_with(reports[n])) << s.name << n;
      EXPECT_GT(report.size(), reports[n].size()) << s.name << n;
      reports[n] = report;
    }
  }
}

// Rolling an interrupted run back says what it did to each report: cut
// back by so many bytes, or removed; a report that holds nothing of it goes
// unmentioned.
TEST_F(EndToEndTest, RollBackOfAnInterruptedRunIsNamed) {
  const std::string call = Call("0", "3") + "\r\n";
  // A whole block of MSN 1, longer than the start a journal keeps.
  const std::string block =
      Block(std::vector<std::string>(60, Call("1", "2")), 120);
  struct Case {
    const char* name;
    std::vector<test::InterruptedRunReport> reports;
    std::string err;
  } cases[] = {
      {"one torn, one made",
       {{0, "earlier block\r\n", "the interrupted run's bl", 100},
        {1, std::nullopt, "half a blo", 100}},
       "zuduvora: out/logfile.0: Block eines abgebrochenen Laufs "
       "zurueckgenommen (24 Bytes abgeschnitten).\n"
       "zuduvora: out/logfile.1: von einem abgebrochenen Lauf angelegt; "
       "entfernt.\n"},
      {"a whole block", {{1, "earlier\r\n", block}},
       "zuduvora: out/logfile.1: Block eines abgebrochenen Laufs "
       "zurueckgenommen (" +
           std::to_string(block.size()) + " Bytes abgeschnitten).\n"},
      // Report 0 holds nothing of the run; report 1 was made, still empty.
      {"nothing written", {{0, "earlier\r\n", ""}, {1, std::nullopt, ""}},
       "zuduvora: out/logfile.1: von einem abgebrochenen Lauf angelegt; "
       "entfernt.\n"},
  };
  WriteFileBytes(tmp_.File("log"), call);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_.File("out"));
    std::filesystem::create_directory(tmp_.File("out"));
    test::PlantInterruptedRun(tmp_.File("out/"), "", c.reports);
    const ToolResult r = Run({"log", "out", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// Help and version are recognised only as the sole parameter and in this exact spelling. With
// three parameters, --version is taken as the name of a log, which fails to open with status 4
// instead of 3.
TEST_F(EndToEndTest, HelpAndVersion) {
  const std::string title = "MORV-Kosten-Auswertung Version 0.2\r\n\r\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"--help"}, 0, title + HelpText()},
      {{"-h"}, 0, title + HelpText()},
      // The only parameter of the argument text, split at blanks.
      {{"", " --help ", ""}, 0, title + HelpText()},
      {{"--version"}, 0, "zuduvora 0.2\n"},
      {{"-V"}, 0, "zuduvora 0.2\n"},
      // Anything else is a call as before.
      {{"--help", "log"}, 3,
       title + "Anzahl der Parameter stimmt nicht!\r\n" +
           Preamble("--help", "log", "").substr(title.size()) + HelpText()},
      {{"-H"}, 3,
       title + "Anzahl der Parameter stimmt nicht!\r\n" +
           Preamble("-H", "", "").substr(title.size()) + HelpText()},
      {{"--version", "out", "3"}, 4,
       Preamble("--version", "out", "3") +
           "Auf die Datei: --VERSION konnte nicht zugegriffen werden!\r\n" +
           HelpText()},
  };
  for (const Case& c : cases) {
    ToolResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.File("out"))) << c.args[0];
  }
}

TEST_F(EndToEndTest, LogThatCannotBeOpened) {
  // 240 characters stay below the usual limit of 255 for a file name, so the cause remains a
  // missing file. The prefix of 15 bytes plus 240 makes exactly 255, so the message ends right
  // after the name.
  const std::string long_name(240, 'n');
  // Copied into a string because a later strerror call may overwrite the buffer.
  const std::string not_found = std::strerror(ENOENT);
  struct Case {
    std::string input, message, cause;
  } cases[] = {
      {"missing.log",
       "Auf die Datei: MISSING.LOG konnte nicht zugegriffen werden!",
       "missing.log: " + not_found},
      {"out", "Auf die Datei: OUT konnte nicht zugegriffen werden!",
       "out: " + std::string(std::strerror(EISDIR))},
      // The cause names the path as the file system got it.
      {"Sub\\Missing.log",
       "Auf die Datei: SUB\\MISSING.LOG konnte nicht zugegriffen werden!",
       "Sub/Missing.log: " + not_found},
      // The message is one text line: cut after 255 bytes; the cause is not.
      {long_name, ("Auf die Datei: " + std::string(240, 'N')).substr(0, 255),
       long_name + ": " + not_found},
  };
  for (const Case& c : cases) {
    ToolResult r = Run({c.input, "out", "2"});
    EXPECT_EQ(r.status, 4) << c.input;
    EXPECT_EQ(r.out, Preamble(c.input, "out", "2") + c.message + "\r\n" +
                         HelpText())
        << c.input;
    EXPECT_EQ(r.err, "zuduvora: " + c.cause + "\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.File("out")));
}

TEST_F(EndToEndTest, FileWithoutCallLinesIsRefused) {
  const std::string call = Call("0", "3");
  const std::string incoming = Call("0", "5", "IN");
  const std::string bom = "\xef\xbb\xbf";
  std::string services;  // 2 MiB and more: read in parts on several cores
  while (services.size() < (size_t{3} << 20)) {
    services += "ftp             21/tcp\n# File Transfer [Control]\n";
  }
  // The first line shifted by a byte-order mark at the start of the
  // second.
  std::string calls_after_bom = "# x\r\n" + bom;
  while (calls_after_bom.size() < (size_t{3} << 20)) {
    calls_after_bom += incoming + "\r\n";
  }
  const std::string warning_from_line_1 =
      "zuduvora: Warnung: 2 Zeilen ohne Komma an Stelle 20 wurden uebergangen "
      "(die erste ist Zeile 1).\n";
  struct Case {
    const char* name;
    std::string log;
    int status;
    std::string warning;  // the count for the large logs is not checked
  } cases[] = {
      {"no call line", "# services\nftp 21/tcp\n", 6, warning_from_line_1},
      {"lines split at a CR", "1234\r" + std::string(14, 'b') + ",x", 6,
       warning_from_line_1},
      {"a call after a Ctrl-Z", "# x\r\n\x1a" + call + "\r\n", 6,
       "zuduvora: Warnung: 1 Zeile ohne Komma an Stelle 20 wurde uebergangen "
       "(Zeile 1).\n"},
      {"large, no call line", services, 6, ""},
      // Evaluated: one call line, even of no report, makes a log.
      {"an incoming call", "# x\r\n" + incoming + "\r\n# y\r\n", 1,
       warning_from_line_1},
      {"a call above the count", "# x\r\n" + Call("7", "1") + "\r\n# y", 1,
       warning_from_line_1 +
           "zuduvora: 1 abgehende Verbindung mit MSN-Index ab 1 ausgelassen "
           "(MSN-Index 7).\n"},
      {"large, incoming calls", calls_after_bom, 1, ""},
      {"empty", "", 1,
       "zuduvora: das Protokoll war leer; jeder Bericht erhielt einen Block "
       "mit der Summe 0.\n"},
      {"empty lines", "\r\n\n\r", 1, ""},
  };
  for (const Case& c : cases) {
    WriteFileBytes(tmp_.File("log"), c.log);
    std::filesystem::remove(tmp_.File("out/logfile.0"));
    ToolResult r = Run({"log", "out", "1"});
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 6) {
      EXPECT_EQ(r.out, Preamble("log", "out", "1") +
                           "Die Datei: LOG wurde eingelesen.\r\n\r\n"
                           "Die Datei: LOG ist kein Verbindungsprotokoll."
                           "\r\n\r\n")
          << c.name;
      EXPECT_TRUE(std::filesystem::is_empty(tmp_.File("out"))) << c.name;
    } else {
      EXPECT_EQ(r.out, Preamble("log", "out", "1") + PhaseLines("LOG") +
                           Announce(0, "OUT\\"))
          << c.name;
      EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), Block({}, 0))
          << c.name;
    }
    // A log refused says why, after the warning.
    const std::string cause =
        c.status == 6 ? "zuduvora: log: kein Verbindungsprotokoll: keine Zeile "
                        "hat ein Komma an Stelle 20\n"
                      : "";
    if (c.log.size() < 1000) {
      EXPECT_EQ(r.err, c.warning + cause) << c.name;
    } else {
      EXPECT_THAT(r.err, MatchesRegex("zuduvora: Warnung: [0-9]+ Zeilen? [^\n]*"
                                      "\n" +
                                      cause))
          << c.name;
    }
  }

  // The line is composed and cut after 255 bytes, as the one before it.
  const std::string long_name(240, 'n');
  WriteFileBytes(tmp_.File(long_name), "no log\n");
  ToolResult r = Run({long_name, "out", "1"});
  EXPECT_EQ(r.status, 6);
  const std::string shown(240, 'N');
  EXPECT_THAT(r.out, ::testing::EndsWith(
                         ("Die Datei: " + shown + " wurde eingelesen.")
                                 .substr(0, 255) +
                             "\r\n\r\n" +
                             ("Die Datei: " + shown +
                              " ist kein Verbindungsprotokoll.")
                                 .substr(0, 255) +
                             "\r\n\r\n"));
}

TEST_F(EndToEndTest, DashIsStandardInput) {
  const std::vector<std::string> calls = {Call("0", "3"), Call("1", "4")};
  RunOptions options;
  options.cwd = tmp_.path();
  options.standard_input = calls[0] + "\r\n" + calls[1] + "\r\n";
  ToolResult r = RunTool({"-", "out", "1"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Preamble("-", "out", "1") + PhaseLines("-") +
                       Announce(0, "OUT\\"));
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), Block({calls[0]}, 3));

  // The same pipe holding no log.
  options.standard_input = "not a log\n";
  r = RunTool({"-", "out", "1"}, options);
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.out, Preamble("-", "out", "1") +
                       "Die Datei: - wurde eingelesen.\r\n\r\n"
                       "Die Datei: - ist kein Verbindungsprotokoll.\r\n\r\n");
  // Standard input is named as on the command line.
  EXPECT_EQ(r.err,
            "zuduvora: Warnung: 1 Zeile ohne Komma an Stelle 20 wurde "
            "uebergangen (Zeile 1).\n"
            "zuduvora: -: kein Verbindungsprotokoll: keine Zeile hat ein Komma "
            "an Stelle 20\n");
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), Block({calls[0]}, 3));
}

TEST_F(EndToEndTest, ReadErrorIsAFault) {
  // A file of 4096 bytes whose read fails (EINVAL: the loopback device has
  // no speed).
  const std::string file = "/sys/class/net/lo/speed";
  if (!FileExists(file)) GTEST_SKIP() << file << " is not there";
  ToolResult r = Run({file, "out", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.out, MatchesRegex(Preamble(file, "out", "1") +
                                  FaultReport("Input/Output error \\(EInOutError\\)")));
  EXPECT_EQ(r.err, "zuduvora: " + file + ": " + std::strerror(EINVAL) +
                       "\nzuduvora: kein Bericht wurde veraendert.\n");
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.0")));
}

TEST_F(EndToEndTest, OverflowingTotalIsAFaultBeforeAnyReport) {
  WriteFileBytes(tmp_.File("log"), Call("0", "5") + "\r\n" +
                                       Call("1", "2147483647") + "\r\n" +
                                       Call("1", "1") + "\r\n");
  ToolResult r = Run({"log", "out", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.out,
              MatchesRegex(Preamble("log", "out", "2") +
                           "Die Datei: LOG wurde eingelesen.\r\n\r\n" +
                           FaultReport("Integer Overflow \\(EIntOverflow\\)")));
  // Standard error names the MSN whose total it is.
  EXPECT_EQ(r.err,
            "zuduvora: MSN-Nummer 1: die Summe der Gebuehrenimpulse verlaesst "
            "den 32-Bit-Bereich\nzuduvora: kein Bericht wurde veraendert.\n");
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.0")));
  // The same fault of the same binary names the same code address, wherever
  // the system loaded it.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Run({"log", "out", "2"}).out, r.out);
}

}  // namespace
}  // namespace zuduvora
