// Makes every I/O call of a complete job fail in turn, in every way, and
// checks that the tool always ends in one of its own forms and that no report
// ever loses a byte or holds a partial block.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace zuduvora {
namespace {

using test::ReadFileBytes;
using test::RunOptions;
using test::RunTool;
using test::ScopedTempDir;
using test::ToolResult;
using test::WriteFileBytes;

constexpr int kMsnCount = 3;

std::string ReportPath(const std::string& dir, int n) {
  return dir + "/out/logfile." + std::to_string(n);
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Enough calls for several reads of the log and several batches of rows
    // per report.
    std::string log;
    for (int i = 0; log.size() < (size_t{700} << 10); ++i) {
      log += "05.12.2026 10:11:12," + std::string(i % 3 ? "OUT" : "IN") +
             ",030" + std::to_string(i) + "," + std::to_string(i % 4) +
             ",100,200," + std::to_string(i % 7) +
             ",0,0,0,0,60,X.75,64000,0,0,0\r\n";
    }
    WriteFileBytes(tmp_.File("log"), log);
    // Report 0 holds an earlier run's block, report 1 is ended by a Ctrl-Z,
    // report 2 is new.
    initial_ = {"earlier block\r\n", "older\r\n\x1a", ""};
  }

  void ResetReports() {
    std::filesystem::remove_all(tmp_.File("out"));
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
    for (int n = 0; n < kMsnCount; ++n) {
      if (!initial_[n].empty()) WriteFileBytes(ReportPath(tmp_.path(), n), initial_[n]);
    }
  }

  ToolResult Run(std::vector<std::string> env) {
    env.push_back(std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB);
    RunOptions options;
    options.cwd = tmp_.path();
    options.env = env;
    return RunTool({"log", "out", std::to_string(kMsnCount)}, options);
  }

  std::vector<std::string> Reports() const {
    std::vector<std::string> reports;
    for (int n = 0; n < kMsnCount; ++n) {
      std::string path = ReportPath(tmp_.path(), n);
      reports.push_back(test::FileExists(path) ? ReadFileBytes(path) : "");
    }
    return reports;
  }

  ScopedTempDir tmp_;
  std::vector<std::string> initial_;
};

// True when `out` ends in one of the tool's own ends, with its status: a
// complete run (`complete`), a German message, or a fault report.
bool EndsInOwnForm(const ToolResult& r, const std::string& complete) {
  using ::testing::Matches;
  using ::testing::MatchesRegex;
  if (r.status == 2) {
    return Matches(MatchesRegex(
        ".*\r\nException occured: Input/Output error \\(EInOutError\\) at "
        "\\$[0-9A-F]{8}\r\nProgram is terminated\\.\r\n"))(r.out);
  }
  switch (r.status) {
    case 1:
      return r.out == complete;
    case 4:  // the log could not be opened
      return r.out.ends_with(test::HelpText());
    case 5:  // nor could a report
      return Matches(MatchesRegex(
          ".*\r\nZugriff auf Datei nicht m\x94glich: OUT\\\\logfile\\.[0-9]"
          "\r\n(Verzeichnis existiert nicht: OUT\\\\)?"))(r.out);
  }
  return false;
}

TEST_F(FaultInjectionTest, EveryCallFailsInTurn) {
  ResetReports();
  const std::string count_file = tmp_.File("count");
  ToolResult baseline = Run({"ZUDUVORA_FI_COUNT_FILE=" + count_file});
  ASSERT_EQ(baseline.status, 1) << baseline.out;
  const std::vector<std::string> complete = Reports();
  const long calls = std::stol(ReadFileBytes(count_file));
  ASSERT_GT(calls, 20);
  std::vector<std::string> blocks;
  for (int n = 0; n < kMsnCount; ++n) {
    ASSERT_TRUE(complete[n].starts_with(initial_[n]));
    blocks.push_back(complete[n].substr(initial_[n].size()));
  }

  for (const char* kind : {"eio", "enospc", "eacces", "enoent", "short", "eintr"}) {
    const bool harmless = std::string(kind) == "short" || std::string(kind) == "eintr";
    for (long nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(kind) + " at call " + std::to_string(nth));
      ResetReports();
      ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(nth),
                          std::string("ZUDUVORA_FI_KIND=") + kind});
      if (harmless) {
        // Retried: the run is as if nothing happened.
        ASSERT_EQ(r.status, 1);
        ASSERT_EQ(r.out, baseline.out);
        ASSERT_EQ(Reports(), complete);
        continue;
      }
      ASSERT_TRUE(EndsInOwnForm(r, baseline.out))
          << "status " << r.status << ", output:\n" << r.out;
      // Each report is what it was, or that plus its whole block; a report
      // without its block is followed by no report with one.
      std::vector<std::string> now = Reports();
      bool missing_before = false;
      for (int n = 0; n < kMsnCount; ++n) {
        const bool has_block = now[n] == initial_[n] + blocks[n];
        ASSERT_TRUE(has_block || now[n] == initial_[n]) << "report " << n;
        ASSERT_FALSE(has_block && missing_before) << "report " << n;
        missing_before = missing_before || !has_block;
      }
      if (r.status == 1 && r.out == baseline.out) {
        ASSERT_EQ(now, complete);
      }
    }
  }
}

}  // namespace
}  // namespace zuduvora
