#include "report/report_files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture_stdout.h"
#include "expected_output.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/jobs.h"
#include "report/interrupted_run.h"
#include "report/journal.h"
#include "report/write_and_end.h"
#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::CaptureStdout;
using test::FileExists;
using test::ReadFileBytes;
using test::ScopedTempDir;
using test::WriteFileBytes;

// Report n's block in memory, its pieces given, written under the
// transaction one report after the other, as the pipeline writes them.
// With `meddle` the reports are opened before their lengths are known, and
// `meddle` runs once report 0's block is written.
class BlocksInMemory final : public BlockWriter {
 public:
  BlocksInMemory(const std::vector<std::vector<std::string>>& blocks,
                 std::function<void()> meddle)
      : meddle_(std::move(meddle)) {
    for (const std::vector<std::string>& pieces : blocks) {
      views_.emplace_back(pieces.begin(), pieces.end());
      std::string& block = blocks_.emplace_back();
      for (const std::string& piece : pieces) block += piece;
    }
  }

  WriteOutcome Write(ReportTransaction& run, const Path& output_dir,
                     platform::Console& console) override {
    WriteOutcome outcome;
    const int reports = static_cast<int>(views_.size());
    try {
      if (!run.Begin(&outcome.Detail)) {
        outcome.Refused = true;
        return outcome;
      }
      for (int n = 0; n < reports; ++n) {
        const std::string_view start =
            std::string_view(blocks_[n]).substr(0, kBlockStartBytes);
        const uint64_t bytes = meddle_ ? kLengthNotKnown : blocks_[n].size();
        if (!run.OpenReport(n, bytes, start, &outcome.Detail)) {
          outcome.Refused = true;
          return outcome;
        }
      }
      if (!run.Journaled()) WarnOfNoJournal(run);
      if (!run.StartWriting()) {
        outcome.Refused = true;
        return outcome;
      }
    } catch (...) {
      outcome.RunError = std::current_exception();
      outcome.Refused = true;
      return outcome;
    }
    Announce(console, output_dir, 0);
    outcome.Announced = true;
    for (int n = 0; n < reports; ++n) {
      if (!run.Append(n, views_[n]) || !run.Sync(n)) break;
      if (n == 0 && meddle_) meddle_();
      ++outcome.Whole;
    }
    return outcome;
  }

 private:
  std::function<void()> meddle_;
  std::vector<std::vector<std::string_view>> views_;
  std::vector<std::string> blocks_;
};

// Reports 0 to count - 1; report n holds "head n", the calls given and
// "foot n", the calls in pieces by turns smaller and larger than a write.
class ReportFilesTest : public ::testing::Test {
 protected:
  void MakeReports(int count, const std::vector<std::string>& calls = {}) {
    calls_ = calls;
    blocks_.clear();
    for (int n = 0; n < count; ++n) {
      std::vector<std::string>& pieces = blocks_.emplace_back();
      pieces.push_back("head " + std::to_string(n) + "\r\n");
      std::string piece;
      for (const std::string& call : calls) {
        piece += call + "\r\n";
        const size_t most =
            pieces.size() % 2 == 0
                ? platform::kWriteBytes + platform::kWriteBytes / 2
                : 1000;
        if (piece.size() >= most) {
          pieces.push_back(std::move(piece));
          piece.clear();
        }
      }
      if (!piece.empty()) pieces.push_back(std::move(piece));
      pieces.push_back("foot " + std::to_string(n) + "\r\n");
    }
  }

  std::string Block(int n) const {
    std::string block = "head " + std::to_string(n) + "\r\n";
    for (const std::string& call : calls_) block += call + "\r\n";
    return block + "foot " + std::to_string(n) + "\r\n";
  }

  // Runs WriteReports into `dir` (as typed and as shown), then rolls back
  // and shows a refusal as the end of a run does; returns whether every
  // report got its block.
  bool Write(const std::string& dir, std::string* out = nullptr,
             std::function<void()> meddle = {}) {
    BlocksInMemory source(blocks_, std::move(meddle));
    bool ok = false;
    std::string printed = CaptureStdout([&] {
      ok = test::WriteAndEnd(Path{TextLine(dir), dir},
                             static_cast<int>(blocks_.size()) - 1,
                             source) == ReportsWritten::kWritten;
    });
    if (out) *out = printed;
    return ok;
  }

  ScopedTempDir tmp_;
  std::vector<std::string> calls_;
  std::vector<std::vector<std::string>> blocks_;
};

TEST_F(ReportFilesTest, CreatesThenAppendsWholeBlocks) {
  MakeReports(3, {"call a", "call b"});
  const std::string dir = tmp_.path() + "/";
  std::string out;
  ASSERT_TRUE(Write(dir, &out));
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(ReadFileBytes(dir + "logfile." + std::to_string(n)), Block(n));
  }
  EXPECT_EQ(out,
            "Schreibe MSN-Nummer: 0\r\nDatei: " + dir + "logfile.0\r\n\r\n"
            "Schreibe MSN-Nummer: 1\r\nDatei: " + dir + "logfile.1\r\n\r\n"
            "Schreibe MSN-Nummer: 2\r\nDatei: " + dir + "logfile.2\r\n\r\n");

  ASSERT_TRUE(Write(dir));
  EXPECT_EQ(ReadFileBytes(dir + "logfile.1"), Block(1) + Block(1));
}

TEST_F(ReportFilesTest, AppendsAfterCtrlZAndLeavesHigherIndexAlone) {
  MakeReports(3);
  const std::string dir = tmp_.path() + "/";
  WriteFileBytes(dir + "logfile.0", "old\r\n\x1a");
  WriteFileBytes(dir + "logfile.3", "from a run with four MSNs\r\n");
  ASSERT_TRUE(Write(dir));
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "old\r\n\x1a" + Block(0));
  EXPECT_EQ(ReadFileBytes(dir + "logfile.3"), "from a run with four MSNs\r\n");
}

TEST_F(ReportFilesTest, MissingDirectoryPrintsBothLines) {
  MakeReports(2);
  for (std::string dir : {tmp_.path() + "/missing/", tmp_.path() + "/file/"}) {
    WriteFileBytes(tmp_.File("file"), "");  // a file where a directory should be
    std::string out;
    EXPECT_FALSE(Write(dir, &out));
    EXPECT_EQ(out, "Schreibe MSN-Nummer: 0\r\nDatei: " + dir +
                       "logfile.0\r\n\r\n"
                       "Zugriff auf Datei nicht m\x94glich: " +
                       dir + "logfile.0\r\nVerzeichnis existiert nicht: " + dir);
  }
  EXPECT_FALSE(FileExists(tmp_.File("missing")));
}

// A report that cannot be opened refuses the whole run: the reports before
// it, announced already, are as they were, the ones it made are gone, and
// no journal is left.
TEST_F(ReportFilesTest, UnopenableReportRefusesTheWholeRun) {
  MakeReports(3);
  const std::string dir = tmp_.path() + "/";
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  ASSERT_EQ(::mkdir((dir + "logfile.2").c_str(), 0777), 0);
  std::string out;
  EXPECT_FALSE(Write(dir, &out));
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier\r\n");
  EXPECT_FALSE(FileExists(dir + "logfile.1"));
  EXPECT_FALSE(FileExists(dir + ".logfile.journal"));
  EXPECT_EQ(out,
            "Schreibe MSN-Nummer: 0\r\nDatei: " + dir + "logfile.0\r\n\r\n"
            "Schreibe MSN-Nummer: 1\r\nDatei: " + dir + "logfile.1\r\n\r\n"
            "Schreibe MSN-Nummer: 2\r\nDatei: " + dir + "logfile.2\r\n\r\n"
            "Zugriff auf Datei nicht m\x94glich: " + dir + "logfile.2\r\n");
}

TEST_F(ReportFilesTest, UnreadableExistingReportIsNeverEmptied) {
  MakeReports(1);
  const std::string dir = tmp_.path() + "/";
  WriteFileBytes(dir + "logfile.0", "years of blocks\r\n");
  ASSERT_EQ(::chmod((dir + "logfile.0").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0777), 0);
  // The write phase runs in a child as a user without the right to write the
  // report, even where the tests run as root.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(3);
    }
    ::_exit(Write(dir) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the write was not refused: " << status;
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "years of blocks\r\n");
}

// A failed write rolls back the reports written before it too.
TEST_F(ReportFilesTest, WriteErrorRollsTheRunBack) {
  MakeReports(3, {"call"});
  const std::string dir = tmp_.path() + "/";
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  ASSERT_EQ(::symlink("/dev/full", (dir + "logfile.2").c_str()), 0);
  try {
    Write(dir);
    ADD_FAILURE() << "no fault";
  } catch (const platform::Fault& fault) {
    EXPECT_EQ(fault.kind(), platform::FaultKind::kInOutError);
  }
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier\r\n");
  EXPECT_FALSE(FileExists(dir + "logfile.1"));
  EXPECT_FALSE(FileExists(dir + ".logfile.journal"));
}

// A run that died before its commit is rolled back in every report its
// journal names, above this run's count too, before anything is written;
// its journal is gone.
TEST_F(ReportFilesTest, RollsBackAnInterruptedRunInEveryReport) {
  MakeReports(2);
  const std::string dir = tmp_.path() + "/";
  test::PlantInterruptedRun(dir, "",
                            {{0, "earlier 0\r\n", "whole block\r\n"},
                             {1, std::nullopt, "torn", 100},
                             {9, "earlier 9\r\n", "to", 100}});
  ASSERT_TRUE(Write(dir));
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier 0\r\n" + Block(0));
  EXPECT_EQ(ReadFileBytes(dir + "logfile.1"), Block(1));
  EXPECT_EQ(ReadFileBytes(dir + "logfile.9"), "earlier 9\r\n");
  EXPECT_FALSE(FileExists(dir + ".logfile.journal"));
}

TEST_F(ReportFilesTest, LargeBlockGoesOutWhole) {
  // More than the write buffer holds, in pieces larger and smaller than
  // it.
  std::vector<std::string> calls;
  for (int i = 0; i < 100000; ++i) calls.push_back("call " + std::to_string(i));
  MakeReports(1, calls);
  ASSERT_TRUE(Write(tmp_.path() + "/"));
  EXPECT_EQ(ReadFileBytes(tmp_.File("logfile.0")), Block(0));
}

// A program that ignores the lock appends to report 0 while its block is
// written: when the run is rolled back, that file is left as it is, since
// cutting it back would take the other program's bytes too.
TEST_F(ReportFilesTest, RollBackLeavesBytesOthersAppended) {
  const std::string dir = tmp_.path() + "/";
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  ASSERT_EQ(::symlink("/dev/full", (dir + "logfile.1").c_str()), 0);
  // The other program appends once report 0's first batch is written.
  auto meddle = [&] {
    std::FILE* file = std::fopen((dir + "logfile.0").c_str(), "ab");
    std::fputs("foreign\r\n", file);
    std::fclose(file);
  };
  std::vector<std::string> calls;
  for (int i = 0; i < 100000; ++i) calls.push_back("call " + std::to_string(i));
  MakeReports(2, calls);
  // On one core the reports are written one after the other: report 0 is
  // whole, with the other program's line in it, before report 1 fails.
  cpu_set_t all, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
  CPU_ZERO(&one);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_THROW(Write(dir, nullptr, meddle), platform::Fault);
  ::sched_setaffinity(0, sizeof(all), &all);
  const std::string now = ReadFileBytes(dir + "logfile.0");
  EXPECT_TRUE(now.starts_with("earlier\r\n"));
  EXPECT_NE(now.find("foreign\r\n"), std::string::npos) << now.size();
}

}  // namespace
}  // namespace zuduvora
