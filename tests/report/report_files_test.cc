#include "report/report_files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "capture_stdout.h"
#include "expected_output.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "report/interrupted_run.h"
#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::CaptureStdout;
using test::FileExists;
using test::ReadFileBytes;
using test::ScopedTempDir;
using test::WriteFileBytes;

// Reports 0 to count - 1; report n holds "head n", the calls given and
// "foot n", in blocks from the heap or, when given, large ones from
// `blocks`.
class ReportFilesTest : public ::testing::Test {
 protected:
  void MakeReports(int count, const std::vector<std::string>& calls = {},
                   LargeBlockSource* blocks = nullptr) {
    calls_ = calls;
    for (int n = 0; n < count; ++n) {
      LineList& report = blocks != nullptr ? reports_.emplace_back(blocks)
                                           : reports_.emplace_back();
      report.Append("head " + std::to_string(n));
      for (const std::string& call : calls) report.Append(call);
      report.Append("foot " + std::to_string(n));
    }
  }

  std::string Block(int n) const {
    std::string block = "head " + std::to_string(n) + "\r\n";
    for (const std::string& call : calls_) block += call + "\r\n";
    return block + "foot " + std::to_string(n) + "\r\n";
  }

  // Runs WriteReports into `dir` (as typed and as shown); returns its result.
  bool Write(const std::string& dir, std::string* out = nullptr) {
    bool ok = false;
    std::string printed = CaptureStdout([&] {
      ok = WriteReports(Path{TextLine(dir), dir}, reports_);
    });
    if (out) *out = printed;
    return ok;
  }

  ScopedTempDir tmp_;
  std::vector<std::string> calls_;
  std::vector<LineList> reports_;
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
  // Each report was freed once it was written.
  for (const LineList& report : reports_) EXPECT_EQ(report.BlockCount(), 0u);

  reports_.clear();
  MakeReports(3, {"call a", "call b"});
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
  // More than the write buffer holds, in blocks of the list larger and
  // smaller than it.
  std::vector<std::string> calls;
  for (int i = 0; i < 100000; ++i) calls.push_back("call " + std::to_string(i));
  MakeReports(1, calls);
  ASSERT_TRUE(Write(tmp_.path() + "/"));
  EXPECT_EQ(ReadFileBytes(tmp_.File("logfile.0")), Block(0));
}

// Notes, as each block comes back, how long the report file is by then.
class WatchedBlocks final : public LargeBlockSource {
 public:
  explicit WatchedBlocks(std::string report) : report_(std::move(report)) {}
  void* Allocate(size_t bytes) override { return new char[bytes]; }
  void Free(void* block, size_t) override {
    struct stat st {};
    freed.push_back({static_cast<char*>(block),
                     ::stat(report_.c_str(), &st) == 0 ? st.st_size : -1});
    delete[] static_cast<char*>(block);
  }

  struct Freed {
    const char* block;
    off_t file_size;
  };
  std::vector<Freed> freed;

 private:
  std::string report_;
};

TEST_F(ReportFilesTest, ReportMemoryGoesBackAsItIsWritten) {
  const std::string dir = tmp_.path() + "/";
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  WatchedBlocks blocks(dir + "logfile.0");
  // The lists go before their block source, whatever way the test ends.
  struct ClearReports {
    std::vector<LineList>& reports;
    ~ClearReports() { reports.clear(); }
  } clear_reports{reports_};
  // Enough for several large blocks.
  std::vector<std::string> calls;
  for (int i = 0; i < 700000; ++i) calls.push_back("call " + std::to_string(i));
  MakeReports(1, calls, &blocks);
  // Where each block's text ends in the file.
  std::vector<std::pair<const char*, off_t>> ends;
  off_t end = 9;  // "earlier" and its line end
  for (size_t k = 0; k < reports_[0].BlockCount(); ++k) {
    end += static_cast<off_t>(reports_[0].BlockText(k).size());
    ends.emplace_back(reports_[0].BlockText(k).data(), end);
  }
  ASSERT_GT(end, 4 * static_cast<off_t>(platform::kWriteBytes));

  ASSERT_TRUE(Write(dir));
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier\r\n" + Block(0));
  // Each large block back once, in order, only after its text is in the
  // file, and before more than one further write has gone out.  (The first,
  // small blocks come from the heap.)
  ASSERT_GE(blocks.freed.size(), 3u);
  const size_t first_large = ends.size() - blocks.freed.size();
  for (size_t k = first_large; k < ends.size(); ++k) {
    SCOPED_TRACE(k);
    const WatchedBlocks::Freed& freed = blocks.freed[k - first_large];
    EXPECT_EQ(freed.block, ends[k].first);
    EXPECT_GE(freed.file_size, ends[k].second);
    EXPECT_LE(freed.file_size,
              ends[k].second + static_cast<off_t>(platform::kWriteBytes));
  }
}

// A program that ignores the lock appends to report 0 while its block is
// written: when the run is rolled back, that file is left as it is, since
// cutting it back would take the other program's bytes too.
class MeddlingBlocks final : public LargeBlockSource {
 public:
  explicit MeddlingBlocks(std::string report) : report_(std::move(report)) {}
  void* Allocate(size_t bytes) override { return new char[bytes]; }
  void Free(void* block, size_t) override {
    if (!meddled_) {
      meddled_ = true;
      std::FILE* file = std::fopen(report_.c_str(), "ab");
      std::fputs("foreign\r\n", file);
      std::fclose(file);
    }
    delete[] static_cast<char*>(block);
  }

 private:
  std::string report_;
  bool meddled_ = false;
};

TEST_F(ReportFilesTest, RollBackLeavesBytesOthersAppended) {
  const std::string dir = tmp_.path() + "/";
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  ASSERT_EQ(::symlink("/dev/full", (dir + "logfile.1").c_str()), 0);
  MeddlingBlocks blocks(dir + "logfile.0");
  struct ClearReports {
    std::vector<LineList>& reports;
    ~ClearReports() { reports.clear(); }
  } clear_reports{reports_};
  std::vector<std::string> calls;
  for (int i = 0; i < 100000; ++i) calls.push_back("call " + std::to_string(i));
  MakeReports(2, calls, &blocks);
  // On one core the reports are written one after the other: report 0 is
  // whole, with the other program's line in it, before report 1 fails.
  cpu_set_t all, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
  CPU_ZERO(&one);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_THROW(Write(dir), platform::Fault);
  ::sched_setaffinity(0, sizeof(all), &all);
  const std::string now = ReadFileBytes(dir + "logfile.0");
  EXPECT_TRUE(now.starts_with("earlier\r\n"));
  EXPECT_NE(now.find("foreign\r\n"), std::string::npos) << now.size();
}

}  // namespace
}  // namespace zuduvora
