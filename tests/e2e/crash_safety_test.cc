// The tool ended from outside while it writes, and report paths that are not
// what they seem: a report holds its earlier bytes and whole blocks only.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace zuduvora {
namespace {

using test::FileExists;
using test::HelpText;
using test::Preamble;
using test::ReadFileBytes;
using test::RunOptions;
using test::RunTool;
using test::ScopedTempDir;
using test::ToolResult;
using test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

constexpr int kMsnCount = 10;
constexpr uid_t kNobody = 65534;

std::string Report(const std::string& dir, int n) {
  return dir + "/logfile." + std::to_string(n);
}

// Whether `out` holds `text` yet; the tool writes its console unbuffered.
bool Printed(std::FILE* out, const std::string& text) {
  std::string bytes(1 << 16, '\0');
  ssize_t n = ::pread(::fileno(out), bytes.data(), bytes.size(), 0);
  return n > 0 && bytes.substr(0, static_cast<size_t>(n)).find(text) !=
                      std::string::npos;
}

// A log large enough that writing its reports takes a while, each report
// beginning with an earlier run's bytes.
class InterruptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_ = new ScopedTempDir;
    blocks_ = new std::vector<std::string>;
#if ZUDUVORA_SANITIZED
    const long calls = 300000;
#else
    const long calls = 1000000;
#endif
    WriteFileBytes(log_->File("log"), test::MakeLog(calls, blocks_));
  }
  static void TearDownTestSuite() {
    delete log_;
    delete blocks_;
  }

  void ResetReports() {
    std::filesystem::remove_all(out_dir());
    ASSERT_EQ(::mkdir(out_dir().c_str(), 0777), 0);
    for (int n = 0; n < kMsnCount; ++n) {
      WriteFileBytes(Report(out_dir(), n), Earlier(n));
    }
  }
  static std::string Earlier(int n) {
    return "earlier run " + std::to_string(n) + "\r\n";
  }
  std::string out_dir() const { return tmp_.File("out"); }

  // Starts a run, waits until it announces its first report, then for
  // `delay` more, and sends `signal` (none when 0).  Returns the exit status,
  // or 0 when the run had ended before the signal could be sent; with
  // `write_phase`, how long the run took from its first announcement on.
  int RunAndSignal(int signal, std::chrono::microseconds delay,
                   const RunOptions& options = {},
                   Clock::duration* write_phase = nullptr) {
    std::FILE* out = std::tmpfile();
    const int pid = test::StartTool(
        {log_->File("log"), out_dir(), std::to_string(kMsnCount)}, options,
        out);
    auto ended = [pid] {
      siginfo_t info = {};
      return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid;
    };
    while (!Printed(out, "Schreibe MSN-Nummer: 0") && !ended()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const Clock::time_point announced = Clock::now();
    bool sent = false;
    if (signal != 0) {
      std::this_thread::sleep_for(delay);
      sent = !ended() && ::kill(pid, signal) == 0;
    } else {
      while (!ended()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (write_phase) *write_phase = Clock::now() - announced;
    const int status = test::WaitTool(pid);
    std::fclose(out);
    return signal == 0 || sent ? status : 0;
  }

  // Each report is its earlier bytes, or those and its whole new block; the
  // blocks are written in ascending order.  Returns how many have theirs.
  int CheckWholeBlocks() {
    int complete = 0;
    for (int n = 0; n < kMsnCount; ++n) {
      const std::string now = ReadFileBytes(Report(out_dir(), n));
      const bool has_block = now == Earlier(n) + (*blocks_)[n];
      EXPECT_TRUE(has_block || now == Earlier(n))
          << "report " << n << " holds " << now.size() << " bytes";
      EXPECT_FALSE(has_block && complete < n) << "report " << n;
      complete += has_block;
    }
    return complete;
  }

  static ScopedTempDir* log_;
  static std::vector<std::string>* blocks_;
  ScopedTempDir tmp_;
};

ScopedTempDir* InterruptTest::log_ = nullptr;
std::vector<std::string>* InterruptTest::blocks_ = nullptr;

TEST_F(InterruptTest, SignalsCutBackTheBlockBeingWritten) {
  ResetReports();
  Clock::duration phase;
  ASSERT_EQ(RunAndSignal(0, {}, {}, &phase), 1);
  ASSERT_EQ(CheckWholeBlocks(), kMsnCount);
  const auto phase_us =
      std::chrono::duration_cast<std::chrono::microseconds>(phase).count();

  // Seeded moments inside the write phase, a bounded number of times, until
  // enough runs were ended by their signal: on a loaded machine a run may
  // finish before its signal comes, and then ends complete, with status 1.
  std::mt19937 random(20261222);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  constexpr int kWanted = 6, kAttempts = 30;
  int ended_by_signal = 0;
  for (int attempt = 0; attempt < kAttempts && ended_by_signal < kWanted;
       ++attempt) {
    const int signal = signals[attempt % 4];
    const long delay =
        std::uniform_int_distribution<long>(0, phase_us * 3 / 4)(random);
    SCOPED_TRACE("signal " + std::to_string(signal) + " after " +
                 std::to_string(delay) + " us of " + std::to_string(phase_us));
    ResetReports();
    const int status =
        RunAndSignal(signal, std::chrono::microseconds(delay));
    const int complete = CheckWholeBlocks();
    if (status == 0 || status == 1) {
      EXPECT_EQ(complete, kMsnCount) << "the run ended before the signal";
      continue;
    }
    EXPECT_EQ(status, 128 + signal);
    ended_by_signal += status == 128 + signal;
  }
  EXPECT_GE(ended_by_signal, kWanted);
}

TEST_F(InterruptTest, SignalIgnoredAtStartStaysIgnored) {
  ResetReports();
  Clock::duration phase;
  ASSERT_EQ(RunAndSignal(0, {}, {}, &phase), 1);
  ResetReports();
  RunOptions nohup;
  nohup.ignored_signals = {SIGHUP};
  const int status = RunAndSignal(
      SIGHUP, std::chrono::duration_cast<std::chrono::microseconds>(phase) / 3,
      nohup);
  EXPECT_TRUE(status == 1 || status == 0) << status;
  EXPECT_EQ(CheckWholeBlocks(), kMsnCount);
}

class ReportPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(tmp_.File("log"), test::MakeLog(30, &blocks_));
    options_.cwd = tmp_.path();
  }
  ScopedTempDir tmp_;
  RunOptions options_;
  std::vector<std::string> blocks_;
};

TEST_F(ReportPathTest, FileSizeLimitIsAFaultAndCutsBack) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  WriteFileBytes(tmp_.File("log"), test::MakeLog(100000, &blocks_));
  const std::string earlier(100000, 'e');
  WriteFileBytes(tmp_.File("out/logfile.0"), earlier);
  // The limit falls in the middle of report 0's block.
  options_.file_size = earlier.size() + blocks_[0].size() / 2;
  ToolResult r = RunTool({"log", "out", "2"}, options_);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.ends_with(
      "\r\nProgram is terminated.\r\n"))
      << r.out;
  EXPECT_NE(r.out.find("Exception occured: Input/Output error (EInOutError)"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), earlier);
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.1")));
}

TEST_F(ReportPathTest, LongOutputDirectoryGivesSeparateReports) {
  const std::string dir(250, 'd');
  ASSERT_EQ(::mkdir(tmp_.File(dir).c_str(), 0777), 0);
  ToolResult r = RunTool({"log", dir, "10"}, options_);
  ASSERT_EQ(r.status, 1) << r.out;
  // The console shows the names cut at 255 bytes, as it always has.
  const std::string shown = std::string(250, 'D') + "\\logf";
  EXPECT_NE(r.out.find("Datei: " + shown + "\r\n\r\nSchreibe MSN-Nummer: 1"),
            std::string::npos);
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(ReadFileBytes(Report(tmp_.File(dir), n)), blocks_[n])
        << "report " << n;
  }
  EXPECT_FALSE(FileExists(tmp_.File(dir + "/logfile.")));
}

TEST_F(ReportPathTest, DriveNamesFilesInTheCurrentDirectory) {
  ToolResult r = RunTool({"log", "g:", "1"}, options_);
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.out.ends_with("Datei: G:logfile.0\r\n\r\n")) << r.out;
  EXPECT_EQ(ReadFileBytes(tmp_.File("g:logfile.0")), blocks_[0]);
}

TEST_F(ReportPathTest, LongInputPathOpensThatFile) {
  const std::string dir(200, 'a');
  const std::string input = dir + "/" + std::string(100, 'b');
  ASSERT_EQ(::mkdir(tmp_.File(dir).c_str(), 0777), 0);
  ASSERT_EQ(::rename(tmp_.File("log").c_str(), tmp_.File(input).c_str()), 0);
  // What the first 255 bytes of the path name.
  WriteFileBytes(tmp_.File(input.substr(0, 255)), test::MakeLog(5, nullptr));
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  ToolResult r = RunTool({input, "out", "1"}, options_);
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), blocks_[0]);
}

TEST_F(ReportPathTest, PathTheSystemRefusesGetsTheMessageOfItsFile) {
  const std::string too_long(300, 'x');
  ToolResult r = RunTool({too_long, ".", "1"}, options_);
  EXPECT_EQ(r.status, 4);  // the log cannot be opened
  EXPECT_EQ(r.out, Preamble(too_long.substr(0, 255), ".", "1") +
                       "Auf die Datei: " +
                       std::string(255 - 15, 'X') +
                       "\r\n" + HelpText());
  r = RunTool({"log", too_long, "1"}, options_);
  EXPECT_EQ(r.status, 5);  // nor can the report
  EXPECT_TRUE(r.out.ends_with("Datei: " + std::string(255, 'X') +
                              "\r\n\r\nZugriff auf Datei nicht m\x94glich: " +
                              std::string(255, 'X') + "\r\n"))
      << r.out;
}

// A run that waits for a report's lock while the run holding it dies in the
// middle of its block repairs the report before it appends.
TEST_F(ReportPathTest, RunWaitingForTheLockRepairsWhatTheHolderLeftTorn) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  WriteFileBytes(tmp_.File("out/logfile.0"), "earlier\r\n");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const int holder = test::KillWhileAppending(
      tmp_.File("out"), "logfile.0", std::string(3 << 20, 't'), 1 << 20, go[0]);
  std::FILE* out = std::tmpfile();
  const int waiter = test::StartTool({"log", "out", "1"}, options_, out);
  // Past its repair of the directory, it waits for the lock.
  while (!Printed(out, "Datei: OUT\\logfile.0")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_TRUE(test::DiedOfFileSizeLimit(holder));
  EXPECT_EQ(test::WaitTool(waiter), 1);
  std::fclose(out);
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_TRUE(ReadFileBytes(tmp_.File("out/logfile.0")) ==
              "earlier\r\n" + blocks_[0]);
}

// Whatever somebody put at a record's name neither stops the run nor decides
// what happens to a report: it is removed where it can be, else the block
// goes out without a record.
TEST_F(ReportPathTest, PlantedUndoRecordsAreIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  WriteFileBytes(tmp_.File("out/logfile.0"), "earlier\r\n");
  WriteFileBytes(tmp_.File("out/logfile.1"), "earlier\r\n");
  // A directory, and a record of another user claiming logfile.1 is torn.
  ASSERT_EQ(::mkdir(tmp_.File("out/.logfile.0.undo").c_str(), 0777), 0);
  WriteFileBytes(tmp_.File("out/.logfile.1.undo"), std::string(56, 'x'));
  ASSERT_EQ(::chown(tmp_.File("out/.logfile.1.undo").c_str(), kNobody, kNobody),
            0);
  ToolResult r = RunTool({"log", "out", "2"}, options_);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), "earlier\r\n" + blocks_[0]);
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.1")), "earlier\r\n" + blocks_[1]);
  EXPECT_FALSE(FileExists(tmp_.File("out/.logfile.1.undo")));
}

// A link at the report's name that the rule allows leads to another link:
// that one is held to the same rule in its own directory.
TEST_F(ReportPathTest, EveryLinkOnTheWayIsChecked) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(tmp_.File("shared").c_str(), 0777), 0);
  WriteFileBytes(tmp_.File("victim"), "root's own file\n");
  ASSERT_EQ(::symlink("../shared/next", tmp_.File("out/logfile.0").c_str()), 0);
  for (uid_t next_owner : {uid_t{0}, kNobody}) {
    SCOPED_TRACE("second link of " + std::to_string(next_owner));
    std::filesystem::remove(tmp_.File("shared/next"));
    ASSERT_EQ(::symlink("../victim", tmp_.File("shared/next").c_str()), 0);
    ASSERT_EQ(::lchown(tmp_.File("shared/next").c_str(), next_owner, next_owner),
              0);
    WriteFileBytes(tmp_.File("victim"), "root's own file\n");
    ToolResult r = RunTool({"log", "out", "1"}, options_);
    if (next_owner == 0) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(ReadFileBytes(tmp_.File("victim")),
                "root's own file\n" + blocks_[0]);
    } else {
      EXPECT_EQ(r.status, 5) << r.out;
      EXPECT_EQ(ReadFileBytes(tmp_.File("victim")), "root's own file\n");
    }
  }
}

// A report that may be appended to but not read is appended to, as before.
TEST_F(ReportPathTest, WriteOnlyReportIsAppendedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp_.File("log").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0755), 0);
  WriteFileBytes(tmp_.File("out/logfile.0"), "earlier\r\n");
  ASSERT_EQ(::chmod(tmp_.File("out/logfile.0").c_str(), 0622), 0);
  // The build tree may be out of that user's reach.
  std::filesystem::copy_file(ZUDUVORA_BINARY, tmp_.File("zuduvora"));
  ASSERT_EQ(::chmod(tmp_.File("zuduvora").c_str(), 0755), 0);
  RunOptions as_nobody = options_;
  as_nobody.uid = kNobody;
  as_nobody.program = tmp_.File("zuduvora");
  ToolResult r = RunTool({"log", "out", "1"}, as_nobody);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), "earlier\r\n" + blocks_[0]);
}

// A report path that is a link, a FIFO or a device, planted by whoever may
// write the output directory.
TEST_F(ReportPathTest, PlantedReportFiles) {
  struct Case {
    const char* name;
    const char* target;  // a link to it, or a FIFO when null
    uid_t link_owner;
    uid_t dir_owner;
    bool followed;
  } cases[] = {
      {"own link", "../victim", 0, 0, true},
      {"link of another user", "../victim", kNobody, 0, false},
      {"link of the directory's owner", "../victim", kNobody, kNobody, true},
      {"link to a device", "/dev/null", 0, 0, true},
      {"FIFO", nullptr, 0, 0, false},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_.File("out"));
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
    WriteFileBytes(tmp_.File("victim"), "root's own file\n");
    const std::string report = tmp_.File("out/logfile.0");
    if (c.target) {
      ASSERT_EQ(::symlink(c.target, report.c_str()), 0);
      ASSERT_EQ(::lchown(report.c_str(), c.link_owner, c.link_owner), 0);
    } else {
      ASSERT_EQ(::mkfifo(report.c_str(), 0666), 0);
    }
    ASSERT_EQ(::chown(tmp_.File("out").c_str(), c.dir_owner, c.dir_owner), 0);

    RunOptions within_a_second = options_;
    within_a_second.timeout_ms = 1000;
    ToolResult r = RunTool({"log", "out", "1"}, within_a_second);
    ASSERT_NE(r.status, -2) << "still waiting after a second";
    const std::string victim = ReadFileBytes(tmp_.File("victim"));
    if (c.followed) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out.ends_with("Datei: OUT\\logfile.0\r\n\r\n")) << r.out;
      EXPECT_EQ(victim, std::string("root's own file\n") +
                            (c.target[0] == '.' ? blocks_[0] : ""));
    } else {
      EXPECT_EQ(r.status, 5);
      EXPECT_TRUE(r.out.ends_with(
          "Zugriff auf Datei nicht m\x94glich: OUT\\logfile.0\r\n"))
          << r.out;
      EXPECT_EQ(victim, "root's own file\n");
    }
  }
}

}  // namespace
}  // namespace zuduvora
