// The tool against large logs, little memory and concurrent runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_util.h"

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

std::string Call(long i) {
  char line[160];
  std::snprintf(line, sizeof(line),
                "%02ld.11.2026 %02ld:%02ld:%02ld,OUT,0301%06ld,%ld,%ld,%ld,"
                "%ld,3400,0000,----,16,%ld,X.75,64000,0,0,0",
                1 + i % 28, i % 24, i % 60, (i / 60) % 60, i, i % 10,
                1000 + i % 977, 500 + i % 313, i % 41, i % 3600);
  return line;
}

// A log of `count` outgoing calls over ten MSNs, with an incoming call after
// every third; `reports` receives each MSN's expected block.
std::string MakeLog(long count, std::vector<std::string>* reports) {
  std::string log;
  std::vector<std::string> rows(10);
  std::vector<long> totals(10);
  for (long i = 0; i < count; ++i) {
    std::string call = Call(i);
    log += call + "\r\n";
    rows[i % 10] += call + "\r\n";
    totals[i % 10] += i % 41;
    if (i % 3 == 0) log += "01.11.2026 00:00:00,IN,0301,1,1,1,99,0\r\n";
  }
  if (reports) {
    reports->clear();
    for (int n = 0; n < 10; ++n) {
      reports->push_back(kHeader + "\r\n" + rows[n] +
                         ",,,,,,,,,,,,,,,,\r\nGesamtkosten betragen:," +
                         std::to_string(totals[n]) +
                         ",Geb\x81hrenimpulse,,,,,,,,,,,,,,\r\n");
    }
  }
  return log;
}

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
    options_.cwd = tmp_.path();
  }
  ScopedTempDir tmp_;
  RunOptions options_;
};

TEST_F(LimitsTest, HundredThousandCallsOverTenMsns) {
  std::vector<std::string> expected;
  test::WriteFileBytes(tmp_.File("log"), MakeLog(100000, &expected));
  ToolResult r = RunTool({"log", "out", "10"}, options_);
  ASSERT_EQ(r.status, 1) << r.out;
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile." + std::to_string(n))),
              expected[n])
        << "report " << n;
  }
}

TEST_F(LimitsTest, ConcurrentRunsAppendWholeBlocks) {
  std::vector<std::string> expected;
  test::WriteFileBytes(tmp_.File("log"), MakeLog(30000, &expected));
  std::vector<std::FILE*> outs;
  std::vector<int> pids;
  for (int k = 0; k < 4; ++k) {
    outs.push_back(std::tmpfile());
    pids.push_back(test::StartTool({"log", "out", "10"}, options_, outs.back()));
  }
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(test::WaitTool(pids[k]), 1);
    std::fclose(outs[k]);
  }
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile." + std::to_string(n))),
              expected[n] + expected[n] + expected[n] + expected[n])
        << "report " << n;
  }
}

TEST_F(LimitsTest, ExhaustedMemoryIsAFault) {
#if ZUDUVORA_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  // 160 MiB of outgoing calls against 96 MiB of address space.
  std::string chunk = MakeLog(20000, nullptr);
  std::FILE* log = std::fopen(tmp_.File("log").c_str(), "wb");
  for (size_t written = 0; written < (size_t{160} << 20); written += chunk.size()) {
    std::fwrite(chunk.data(), 1, chunk.size(), log);
  }
  std::fclose(log);
  options_.address_space = size_t{96} << 20;
  ToolResult r = RunTool({"log", "out", "10"}, options_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, Preamble("log", "out", "10") +
                       "Exception occured: Out of memory (EOutOfMemory) at "
                       "$00000000\r\nProgram is terminated.\r\n");
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.0")));
}

}  // namespace
}  // namespace zuduvora
