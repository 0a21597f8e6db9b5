// The tool against large logs, little memory and concurrent runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "expected_output.h"
#include "run_tool.h"
#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::FileExists;
using test::kHeader;
using test::Preamble;
using test::ReadFileBytes;
using test::RunOptions;
using test::RunTool;
using test::ScopedTempDir;
using test::ToolResult;

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
    options_.cwd = tmp_.path();
  }
  // Report n as it is now.
  std::string Report(int n) const {
    return ReadFileBytes(tmp_.File("out/logfile." + std::to_string(n)));
  }
  // Reports 0 to 9 as they are now.
  std::vector<std::string> TenReports() const {
    std::vector<std::string> reports;
    for (int n = 0; n < 10; ++n) reports.push_back(Report(n));
    return reports;
  }
  ScopedTempDir tmp_;
  RunOptions options_;
};

TEST_F(LimitsTest, HundredThousandCallsOverTenMsns) {
  std::vector<std::string> expected;
  test::WriteFileBytes(tmp_.File("log"), test::MakeLog(100000, &expected));
  ToolResult r = RunTool({"log", "out", "10"}, options_);
  ASSERT_EQ(r.status, 1) << r.out;
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(Report(n),
              expected[n])
        << "report " << n;
  }
}

// A small stack serves every thread of a run, the read-back of a block that
// repeats the one before it included (on 10 reports beside each other).
TEST_F(LimitsTest, SmallStackServesARepeatedLog) {
  std::vector<std::string> expected;
  test::WriteFileBytes(tmp_.File("log"), test::MakeLog(20000, &expected));
  options_.stack = size_t{128} << 10;
  for (int run = 1; run <= 2; ++run) {
    const ToolResult r = RunTool({"log", "out", "10"}, options_);
    ASSERT_EQ(r.status, 1) << "run " << run << ": " << r.err;
    EXPECT_EQ(r.err.find("zweimal ausgewertet") != std::string::npos,
              run == 2)
        << r.err;
  }
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(Report(n), expected[n] + expected[n]) << "report " << n;
  }
}

// A pipe is read in one pass on one thread, into the system's large blocks,
// prepared ahead as they fill: 4 MiB of calls for each MSN.
TEST_F(LimitsTest, LargeLogThroughAPipe) {
  std::vector<std::string> expected;
  const std::string log = test::MakeLog(320000, &expected);
  ASSERT_EQ(::mkfifo(tmp_.File("pipe").c_str(), 0600), 0);
  std::thread writer([&] {
    std::FILE* pipe = std::fopen(tmp_.File("pipe").c_str(), "wb");
    if (pipe == nullptr) return;
    std::fwrite(log.data(), 1, log.size(), pipe);
    std::fclose(pipe);
  });
  ToolResult r = RunTool({"pipe", "out", "10"}, options_);
  writer.join();
  ASSERT_EQ(r.status, 1) << r.out;
  for (int n = 0; n < 10; ++n) {
    EXPECT_TRUE(Report(n) ==
                expected[n])
        << "report " << n;
  }
}

TEST_F(LimitsTest, ConcurrentRunsAppendWholeBlocks) {
  std::vector<std::string> expected;
  test::WriteFileBytes(tmp_.File("log"), test::MakeLog(30000, &expected));
  // More runs than a run tries the journal's name again after finding it
  // taken: each run that commits makes the others try once more.
  constexpr int kRuns = 12;
  std::vector<std::FILE*> outs;
  std::vector<int> pids;
  for (int k = 0; k < kRuns; ++k) {
    outs.push_back(std::tmpfile());
    pids.push_back(test::StartTool({"log", "out", "10"}, options_, outs.back()));
  }
  for (int k = 0; k < kRuns; ++k) {
    EXPECT_EQ(test::WaitTool(pids[k]), 1);
    std::fclose(outs[k]);
  }
  for (int n = 0; n < 10; ++n) {
    std::string blocks;
    for (int k = 0; k < kRuns; ++k) blocks += expected[n];
    // Compared whole: a diff of megabytes would take long to print.
    EXPECT_TRUE(Report(n) ==
                blocks)
        << "report " << n;
  }
}

// The memory a run takes is bounded by the parts it holds, not by the log:
// 160 MiB of outgoing calls are written whole under 96 MiB of address
// space, from a file and through a pipe.
TEST_F(LimitsTest, CallsLongerThanTheAddressSpaceAreWrittenWhole) {
#if ZUDUVORA_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  std::string chunk = test::MakeLog(20000, nullptr);
  std::string log;
  while (log.size() < (size_t{160} << 20)) log += chunk;
  test::WriteFileBytes(tmp_.File("log"), log);
  const ToolResult unlimited = RunTool({"log", "out", "10"}, options_);
  ASSERT_EQ(unlimited.status, 1);
  const std::vector<std::string> reports = TenReports();
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    std::filesystem::remove_all(tmp_.File("out"));
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
    RunOptions limited = options_;
    limited.address_space = size_t{96} << 20;
    if (pipe) limited.standard_input = log;
    const ToolResult r = RunTool({pipe ? "-" : "log", "out", "10"}, limited);
    EXPECT_EQ(r.status, 1) << r.out;
    for (int n = 0; n < 10; ++n) {
      EXPECT_TRUE(Report(n) == reports[n])
          << "report " << n;
    }
  }
}

// A log longer than the address space the tool may have, with few calls.
TEST_F(LimitsTest, LogLongerThanTheAddressSpaceWithFewCalls) {
#if ZUDUVORA_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  // 160 MiB of incoming calls, an outgoing one of each MSN among them now
  // and then, against 96 MiB of address space.
  std::string incoming;
  while (incoming.size() < (size_t{1} << 20)) {
    incoming +=
        "05.12.2026 10:11:12,IN,0301,1,100,200,3,0,0,0,0,60,X.75,64000,0,0,0"
        "\r\n";
  }
  std::FILE* log = std::fopen(tmp_.File("log").c_str(), "wb");
  for (int mib = 0; mib < 160; ++mib) {
    std::fwrite(incoming.data(), 1, incoming.size(), log);
    const std::string call = "05.12.2026 10:11:12,OUT,0302," +
                             std::to_string(mib % 10) +
                             ",100,200,2,0,0,0,0,60,X.75,64000,0,0,0\r\n";
    std::fwrite(call.data(), 1, call.size(), log);
  }
  std::fclose(log);
  const ToolResult unlimited = RunTool({"log", "out", "10"}, options_);
  ASSERT_EQ(unlimited.status, 1);
  const std::vector<std::string> reports = TenReports();
  std::filesystem::remove_all(tmp_.File("out"));
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  RunOptions limited = options_;
  limited.address_space = size_t{96} << 20;
  const ToolResult r = RunTool({"log", "out", "10"}, limited);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, unlimited.out);
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(Report(n),
              reports[n])
        << "report " << n;
  }
}

// Whether `err` holds the loader's word that it could not start the
// program.
bool NeverStarted(const std::string& err) {
  return err.find(": error while loading shared libraries: ") !=
             std::string::npos ||
         err.find("cannot allocate TLS data structures for initial thread") !=
             std::string::npos;
}

// Under every limit on its address space under which the program starts at
// all, a run completes or ends in the out-of-memory fault report with no
// report touched: never in an abort.  A small log is read on one thread, a
// larger one on several.
TEST_F(LimitsTest, EveryAddressSpaceLimitEndsInTheToolsOwnForm) {
#if ZUDUVORA_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  struct Case {
    long calls;
    size_t from_kib, to_kib, step_kib;
  } const cases[] = {{40, 4096, 12288, 16}, {40000, 4096, 65536, 512}};
  const std::string fault =
      "Exception occured: Out of memory (EOutOfMemory) at $00000000\r\n"
      "Program is terminated.\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.calls) + " calls");
    std::vector<std::string> blocks;
    test::WriteFileBytes(tmp_.File("log"), test::MakeLog(c.calls, &blocks));
    const ToolResult complete = RunTool({"log", "out", "10"}, options_);
    ASSERT_EQ(complete.status, 1);
    int completed = 0, faults = 0;
    for (size_t kib = c.from_kib; kib <= c.to_kib; kib += c.step_kib) {
      std::filesystem::remove_all(tmp_.File("out"));
      ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
      RunOptions limited = options_;
      limited.address_space = kib << 10;
      const ToolResult r = RunTool({"log", "out", "10"}, limited);
      SCOPED_TRACE(std::to_string(kib) + " KiB: status " +
                   std::to_string(r.status));
      // The loader could not map the program's libraries or set up its first
      // thread: the run never started, and the loader said so before the
      // tool could write its title.  Near the smallest limits that let a
      // run start, that comes and goes from one limit to the next.
      if (r.out.empty() && NeverStarted(r.err)) continue;
      // A coverage build writes its counters as the process ends, and the
      // allocation that takes may fail under the limit and crash it: after
      // the run has ended in its own form, which is what is checked then.
      const bool counters_crashed =
          ZUDUVORA_COVERED && r.status == 128 + SIGSEGV;
      if (r.status == 1 || (counters_crashed && r.out == complete.out)) {
        ++completed;
        EXPECT_EQ(r.out, complete.out);
        EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.9")), blocks[9]);
      } else {
        ++faults;
        if (!counters_crashed) {
          ASSERT_EQ(r.status, 2);
        }
        EXPECT_TRUE(r.out.ends_with(fault)) << r.out;
        EXPECT_EQ(r.err,
                  "zuduvora: nicht genug Speicher\n"
                  "zuduvora: kein Bericht wurde veraendert.\n");
        EXPECT_TRUE(std::filesystem::is_empty(tmp_.File("out")));
      }
    }
    EXPECT_GT(faults, 0);
    EXPECT_GT(completed, 0);
  }
}

}  // namespace
}  // namespace zuduvora
