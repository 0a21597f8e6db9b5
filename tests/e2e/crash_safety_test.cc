// The tool ended from outside while it writes, runs that died before their
// commit, and report paths that are not what they seem: a run appends to
// every report or to none.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "expected_output.h"
#include "platform/file.h"
#include "report/dead_run.h"
#include "report/journal.h"
#include "run_tool.h"
#include "scoped_temp_dir.h"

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

// Waits until process `pid` waits for a lock (a line "-> FLOCK" of it in
// /proc/locks), or has ended; true in the first case.
bool WaitsForALock(int pid) {
  std::string waiter(" ");
  waiter += std::to_string(pid);
  waiter += ' ';
  for (;;) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("-> FLOCK") != std::string::npos &&
          line.find(waiter) != std::string::npos) {
        return true;
      }
    }
    siginfo_t info = {};
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Holds the lock on `path`, made empty when missing, until released.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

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
  void SignalWhileWaiting(int signal);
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

  // Every report is its earlier bytes and its whole new block, or every
  // report is its earlier bytes alone, and no journal is left.  Returns how
  // many have their block.
  int CheckAllOrNothing() {
    int complete = 0;
    for (int n = 0; n < kMsnCount; ++n) {
      const std::string now = ReadFileBytes(Report(out_dir(), n));
      const bool has_block = now == Earlier(n) + (*blocks_)[n];
      EXPECT_TRUE(has_block || now == Earlier(n))
          << "report " << n << " holds " << now.size() << " bytes";
      complete += has_block;
    }
    EXPECT_TRUE(complete == 0 || complete == kMsnCount) << complete;
    EXPECT_FALSE(FileExists(out_dir() + "/.logfile.journal"));
    return complete;
  }

  static ScopedTempDir* log_;
  static std::vector<std::string>* blocks_;
  ScopedTempDir tmp_;
};

ScopedTempDir* InterruptTest::log_ = nullptr;
std::vector<std::string>* InterruptTest::blocks_ = nullptr;

// A stop signal at any moment of the write phase takes back every block of
// the run, or, once it has committed, changes nothing: the run completes.
TEST_F(InterruptTest, SignalsTakeBackTheWholeRun) {
  ResetReports();
  Clock::duration phase;
  ASSERT_EQ(RunAndSignal(0, {}, {}, &phase), 1);
  ASSERT_EQ(CheckAllOrNothing(), kMsnCount);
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
    const int complete = CheckAllOrNothing();
    if (status == 0 || status == 1) {
      EXPECT_EQ(complete, kMsnCount) << "the run ended before the signal";
      continue;
    }
    EXPECT_EQ(status, 128 + signal);
    EXPECT_EQ(complete, 0);
    ended_by_signal += status == 128 + signal;
  }
  EXPECT_GE(ended_by_signal, kWanted);
}

// A signal ignored when the tool starts (nohup) stays ignored: sent while
// the run waits for another run's lock, where a caught one ends it at once,
// it changes nothing, and the run completes once the lock is free.
TEST_F(InterruptTest, SignalIgnoredAtStartStaysIgnored) {
  ResetReports();
  RunOptions nohup;
  nohup.ignored_signals = {SIGHUP};
  HeldLock journal(out_dir() + "/.logfile.journal");
  std::FILE* out = std::tmpfile();
  const int pid = test::StartTool(
      {log_->File("log"), out_dir(), std::to_string(kMsnCount)}, nohup, out);
  ASSERT_TRUE(WaitsForALock(pid));
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(WaitsForALock(pid)) << "the ignored signal ended the wait";
  journal.Release();
  EXPECT_EQ(test::WaitTool(pid), 1);
  std::fclose(out);
  EXPECT_EQ(CheckAllOrNothing(), kMsnCount);
}

// Sends `signal` to a run waiting for another run's lock and checks that the
// run ends by it at once, the lock still held, with nothing written.
void InterruptTest::SignalWhileWaiting(int signal) {
  SCOPED_TRACE(signal);
  HeldLock journal(out_dir() + "/.logfile.journal");
  std::FILE* out = std::tmpfile();
  const int pid = test::StartTool(
      {log_->File("log"), out_dir(), std::to_string(kMsnCount)}, {}, out);
  ASSERT_TRUE(WaitsForALock(pid));
  ASSERT_EQ(::kill(pid, signal), 0);
  bool ended = false;
  for (int ms = 0; ms < 10000 && !ended; ++ms) {
    siginfo_t info = {};
    ended = ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(ended) << "still waiting for the lock";
  if (!ended) ::kill(pid, SIGKILL);
  EXPECT_EQ(test::WaitTool(pid), ended ? 128 + signal : 128 + SIGKILL);
  std::fclose(out);
  journal.Release();
  for (int n = 0; n < kMsnCount; ++n) {
    EXPECT_EQ(ReadFileBytes(Report(out_dir(), n)), Earlier(n));
  }
  std::filesystem::remove(out_dir() + "/.logfile.journal");
}

// A stop signal while the run waits for another run's lock ends it at once.
TEST_F(InterruptTest, SignalWhileWaitingForTheLockEndsTheRunAtOnce) {
  ResetReports();
  for (int signal : {SIGINT, SIGTERM}) SignalWhileWaiting(signal);
}

class ReportPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(tmp_.File("log"), test::MakeLog(30, &blocks_));
    options_.cwd = tmp_.path();
  }
  // Options that run the tool as `user`, from a copy another user may run:
  // the build tree may be out of that user's reach.
  RunOptions AsUser(uid_t user) {
    const std::string copy = tmp_.File("zuduvora");
    if (!FileExists(copy)) {
      std::filesystem::copy_file(ZUDUVORA_BINARY, copy);
      EXPECT_EQ(::chmod(copy.c_str(), 0755), 0);
    }
    RunOptions options = options_;
    options.uid = static_cast<int>(user);
    options.program = copy;
    return options;
  }
  ScopedTempDir tmp_;
  RunOptions options_;
  std::vector<std::string> blocks_;
};

// A write that fails in report 1's block takes report 0's back too.
TEST_F(ReportPathTest, FileSizeLimitIsAFaultAndTakesTheRunBack) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  WriteFileBytes(tmp_.File("log"), test::MakeLog(100000, &blocks_));
  const std::string earlier(blocks_[0].size(), 'e');
  WriteFileBytes(tmp_.File("out/logfile.0"), "earlier\r\n");
  WriteFileBytes(tmp_.File("out/logfile.1"), earlier);
  // The limit falls in the middle of report 1's block.
  options_.file_size = earlier.size() + blocks_[1].size() / 2;
  ASSERT_LT(9 + blocks_[0].size(), options_.file_size);
  ToolResult r = RunTool({"log", "out", "3"}, options_);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.ends_with(
      "\r\nProgram is terminated.\r\n"))
      << r.out;
  EXPECT_NE(r.out.find("Exception occured: Input/Output error (EInOutError)"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), "earlier\r\n");
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.1")), earlier);
  EXPECT_FALSE(FileExists(tmp_.File("out/logfile.2")));
  EXPECT_FALSE(FileExists(tmp_.File("out/.logfile.journal")));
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

// A run that waits for the journal's lock while the run holding it dies
// before its commit takes that run back, in every report, then appends.
TEST_F(ReportPathTest, RunWaitingForADeadRunsLockTakesItBack) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  test::PlantDeadRun(dir, "",
                     {{0, "earlier 0\r\n", "whole block\r\n"},
                      {1, "earlier 1\r\n", "torn", 1000}});
  HeldLock holder(dir + ".logfile.journal");
  std::FILE* out = std::tmpfile();
  const int waiter = test::StartTool({"log", "out", "1"}, options_, out);
  ASSERT_TRUE(WaitsForALock(waiter));
  holder.Release();  // the holder dies
  EXPECT_EQ(test::WaitTool(waiter), 1);
  std::fclose(out);
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier 0\r\n" + blocks_[0]);
  EXPECT_EQ(ReadFileBytes(dir + "logfile.1"), "earlier 1\r\n");
  EXPECT_FALSE(FileExists(dir + ".logfile.journal"));
}

// A file that is no log leaves the output directory as it is, even a dead
// run's journal, however long it is: parts without calls hold no slot, so
// the reports are never opened.  On one core its parts outnumber the slots.
TEST_F(ReportPathTest, NoLogLeavesADeadRunAsItIs) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  test::PlantDeadRun(dir, "", {{0, "earlier 0\r\n", "torn", 1000}});
  const std::string journal = ReadFileBytes(dir + ".logfile.journal");
  std::string services;
  while (services.size() < (size_t{20} << 20)) {
    services += "ftp             21/tcp\n# File Transfer [Control]\n";
  }
  WriteFileBytes(tmp_.File("log"), services);
  RunOptions options = options_;
  options.one_core = true;
  EXPECT_EQ(test::RunTool({"log", "out", "1"}, options).status, 6);
  EXPECT_EQ(ReadFileBytes(dir + ".logfile.journal"), journal);
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier 0\r\ntorn");
}

// A report that another run removed while this one waited for its lock is
// found anew, not written to where nobody would see it.
TEST_F(ReportPathTest, ReportRemovedWhileWaitingForItsLockIsMadeAnew) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  WriteFileBytes(tmp_.File("out/logfile.0"), "made by a run taken back\r\n");
  HeldLock other_run(tmp_.File("out/logfile.0"));
  std::FILE* out = std::tmpfile();
  const int pid = test::StartTool({"log", "out", "1"}, options_, out);
  ASSERT_TRUE(WaitsForALock(pid));
  std::filesystem::remove(tmp_.File("out/logfile.0"));
  other_run.Release();
  EXPECT_EQ(test::WaitTool(pid), 1);
  std::fclose(out);
  ASSERT_TRUE(FileExists(tmp_.File("out/logfile.0")));
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), blocks_[0]);
}

// Two report names of one file (a link from logfile.1 to logfile.0): the
// run holds that file's lock once, appends both blocks, and takes both back
// on a fault.
TEST_F(ReportPathTest, TwoNamesOfOneReport) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  WriteFileBytes(tmp_.File("out/logfile.0"), "earlier\r\n");
  ASSERT_EQ(::symlink("logfile.0", tmp_.File("out/logfile.1").c_str()), 0);
  RunOptions bounded = options_;
  bounded.timeout_ms = 10000;
  ToolResult r = RunTool({"log", "out", "2"}, bounded);
  ASSERT_EQ(r.status, 1) << "-2 is still waiting for its own lock";
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")),
            "earlier\r\n" + blocks_[0] + blocks_[1]);
  // Two reports that are the same device are written, not waited for.
  ASSERT_EQ(::symlink("/dev/null", tmp_.File("out/logfile.2").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", tmp_.File("out/logfile.3").c_str()), 0);
  r = RunTool({"log", "out", "4"}, bounded);
  ASSERT_EQ(r.status, 1) << "-2 is still waiting for its own lock";
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")),
            "earlier\r\n" + blocks_[0] + blocks_[1] + blocks_[0] + blocks_[1]);
  WriteFileBytes(tmp_.File("out/logfile.0"), "earlier\r\n" + blocks_[0] +
                                                 blocks_[1]);
  std::filesystem::remove(tmp_.File("out/logfile.2"));
  std::filesystem::remove(tmp_.File("out/logfile.3"));
  // Report 2 cannot take its block: both blocks go again.
  ASSERT_EQ(::symlink("/dev/full", tmp_.File("out/logfile.2").c_str()), 0);
  r = RunTool({"log", "out", "3"}, bounded);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")),
            "earlier\r\n" + blocks_[0] + blocks_[1]);
}

// A run's journal moved away while the run waits (by somebody who may write
// the directory) and brought back later says nothing: the commit empties it
// through the run's own descriptor, wherever its name has gone.
TEST_F(ReportPathTest, JournalMovedAwayIsEmptiedByTheCommit) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  WriteFileBytes(dir + "logfile.2", "earlier 2\r\n");
  std::FILE* out = std::tmpfile();
  int pid;
  {
    // Report 1 is made, so the journal is on disk with report 0's entry
    // when the run waits for report 2.
    HeldLock other(dir + "logfile.2");
    pid = test::StartTool({"log", "out", "3"}, options_, out);
    ASSERT_TRUE(WaitsForALock(pid));
    ASSERT_EQ(::rename((dir + ".logfile.journal").c_str(),
                       tmp_.File("stash").c_str()),
              0);
  }
  EXPECT_EQ(test::WaitTool(pid), 1);
  std::fclose(out);
  EXPECT_EQ(ReadFileBytes(tmp_.File("stash")), "");
  ToolResult r = RunTool({"log", "out", "1"}, options_);
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(::rename(tmp_.File("stash").c_str(),
                     (dir + ".logfile.journal").c_str()),
            0);
  r = RunTool({"log", "out", "1"}, options_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"),
            "earlier\r\n" + blocks_[0] + blocks_[0] + blocks_[0]);
}

// A journal with a second name (a backup's hard link) is still a living
// run's: the next run waits for its lock instead of removing it, and never
// writes into it.
TEST_F(ReportPathTest, JournalWithASecondNameIsWaitedFor) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  std::FILE* out = std::tmpfile();
  int pid;
  {
    HeldLock living(dir + ".logfile.journal");
    ASSERT_EQ(::link((dir + ".logfile.journal").c_str(),
                     tmp_.File("backup").c_str()),
              0);
    pid = test::StartTool({"log", "out", "1"}, options_, out);
    EXPECT_TRUE(WaitsForALock(pid));
  }
  EXPECT_EQ(test::WaitTool(pid), 1);
  std::fclose(out);
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), blocks_[0]);
  EXPECT_EQ(ReadFileBytes(tmp_.File("backup")), "");
  EXPECT_FALSE(FileExists(dir + ".logfile.journal"));
}

// A dead run's block is taken back only from the file it was written to:
// a report made anew since, even with the same inode number, is not cut.
TEST_F(ReportPathTest, ReportMadeAnewIsNotTakenBack) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  const std::string report = dir + "logfile.0";
  test::PlantDeadRun(dir, "", {{0, "earlier\r\n", "torn", 1000}});
  platform::FileInfo dead;
  {
    const int fd = ::open(report.c_str(), O_RDONLY);
    ASSERT_TRUE(platform::Inspect(fd, &dead));
    ::close(fd);
  }
  if (!dead.HasBirth) GTEST_SKIP() << "the file system keeps no birth time";
  // The user restores the report and adds lines; the file system gives the
  // new file the old one's inode, as ext4 may.
  const std::string journal = ReadFileBytes(dir + ".logfile.journal");
  std::filesystem::remove(report);
  WriteFileBytes(report, "earlier\r\nthe user's own line\r\n");
  platform::FileInfo made;
  {
    const int fd = ::open(report.c_str(), O_RDONLY);
    ASSERT_TRUE(platform::Inspect(fd, &made));
    ::close(fd);
  }
  // The journal as if the new file had the old one's inode number.
  Journal found;
  ASSERT_EQ(DecodeJournal(journal, &found), JournalContent::kEntries);
  JournalEntry entry = found.Entries[0];
  entry.Identity.Device = made.Device;
  entry.Identity.Inode = made.Inode;
  std::string reused;
  reused.reserve(kMaxJournalBytes);
  EncodeJournalHeader(reused);
  EncodeJournalEntry(entry, reused);
  WriteFileBytes(dir + ".logfile.journal", reused);
  ToolResult r = RunTool({"log", "out", "1"}, options_);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadFileBytes(report),
            "earlier\r\nthe user's own line\r\n" + blocks_[0]);
}

// Reports of two outputs in one directory ("out/" and "out/<name>:") share
// the directory's journal, which names each report whole: a dead run of
// either is taken back by the next run of either, also where one report is
// reached under both names, and long names never mix.
TEST_F(ReportPathTest, ReportsOfOneDirectoryShareItsJournal) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  // An output "out/<name>:" names the reports "<name>:logfile.<n>" in out.
  const std::string a = std::string(245, 'A') + ":",
                    b = std::string(244, 'A') + "B:";
  test::PlantDeadRun(dir, a, {{0, "earlier a\r\n", "torn", 1000}});
  WriteFileBytes(dir + b + "logfile.0", "earlier b\r\n");
  ToolResult r = RunTool({"log", "out/" + b, "1"}, options_);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadFileBytes(dir + b + "logfile.0"), "earlier b\r\n" + blocks_[0]);
  EXPECT_EQ(ReadFileBytes(dir + a + "logfile.0"), "earlier a\r\n");

  // "g:logfile.0" is a link to "logfile.0": a run through the one name died
  // in its block, then a run through the other name appends.
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  ASSERT_EQ(::symlink("logfile.0", (dir + "g:logfile.0").c_str()), 0);
  test::PlantDeadRun(dir, "g:", {{0, "earlier\r\n", "torn", 1000}});
  r = RunTool({"log", "out/", "1"}, options_);
  EXPECT_EQ(r.status, 1) << r.out;
  r = RunTool({"log", "out/g:", "1"}, options_);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"),
            "earlier\r\n" + blocks_[0] + blocks_[0]);
}

// Whatever somebody put at the journal's name never decides what happens to
// a report: it is removed where it can be; where it cannot, the run is
// refused before it writes anything.
TEST_F(ReportPathTest, PlantedJournals) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  constexpr uid_t kUser = 4242;
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp_.File("log").c_str(), 0644), 0);
  struct Case {
    const char* name;
    mode_t dir_mode;
    bool directory;  // else nobody's journal claiming a torn block
    uid_t user;      // who runs the tool and owns the reports
    bool refused;
  } cases[] = {
      {"a directory", 0777, true, 0, true},
      {"nobody's journal", 0777, false, 0, false},
      {"nobody's journal, sticky directory", 01777, false, kUser, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_.File("out"));
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(tmp_.File("out").c_str(), c.dir_mode), 0);
    const std::string dir = tmp_.File("out/");
    const std::string journal = dir + ".logfile.journal";
    // The line claimed as a torn block is the user's own.
    const std::string earlier = "earlier\r\nthe user's line\r\n";
    if (c.directory) {
      WriteFileBytes(dir + "logfile.0", earlier);
      ASSERT_EQ(::mkdir(journal.c_str(), 0777), 0);
    } else {
      test::PlantDeadRun(dir, "",
                         {{0, "earlier\r\n", "the user's line\r\n", 1000}});
      ASSERT_EQ(::chown(journal.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chown((dir + "logfile.0").c_str(), c.user, c.user), 0);
    const RunOptions options = c.user != 0 ? AsUser(c.user) : options_;
    ToolResult r = RunTool({"log", "out", "2"}, options);
    if (c.refused) {
      EXPECT_EQ(r.status, 5) << r.out;
      EXPECT_TRUE(r.out.ends_with(
          "Zugriff auf Datei nicht m\x94glich: OUT\\logfile.0\r\n"))
          << r.out;
      EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), earlier);
      EXPECT_FALSE(FileExists(dir + "logfile.1"));
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), earlier + blocks_[0]);
      EXPECT_EQ(ReadFileBytes(dir + "logfile.1"), blocks_[1]);
      EXPECT_FALSE(FileExists(journal));
    }
  }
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

// A link inside a link's target is a link on the way too: root's own link
// "logfile.0 -> sub/victim" does not lead through "sub", a link that another
// user planted in the directory.
TEST_F(ReportPathTest, LinkInsideALinksTargetIsChecked) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(tmp_.File("elsewhere").c_str(), 0755), 0);
  WriteFileBytes(tmp_.File("elsewhere/victim"), "root's own file\n");
  ASSERT_EQ(::symlink("sub/victim", tmp_.File("out/logfile.0").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere", tmp_.File("out/sub").c_str()), 0);
  ASSERT_EQ(::lchown(tmp_.File("out/sub").c_str(), kNobody, kNobody), 0);
  ToolResult r = RunTool({"log", "out", "1"}, options_);
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_EQ(ReadFileBytes(tmp_.File("elsewhere/victim")), "root's own file\n");
  // The same link of root's own leads there.
  ASSERT_EQ(::lchown(tmp_.File("out/sub").c_str(), 0, 0), 0);
  r = RunTool({"log", "out", "1"}, options_);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadFileBytes(tmp_.File("elsewhere/victim")),
            "root's own file\n" + blocks_[0]);
}

// A report that may be appended to but not read is appended to, as before.
TEST_F(ReportPathTest, WriteOnlyReportIsAppendedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp_.File("log").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0755), 0);
  WriteFileBytes(tmp_.File("out/logfile.0"), "earlier\r\n");
  ASSERT_EQ(::chmod(tmp_.File("out/logfile.0").c_str(), 0622), 0);
  ToolResult r = RunTool({"log", "out", "1"}, AsUser(kNobody));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), "earlier\r\n" + blocks_[0]);
}

// Root's run died in the middle of a write-only report's block.  Another
// user, who may append to the report but not read it, cannot take that
// block back, so that user's run is refused and writes nothing; root's next
// run takes the block back and appends.
TEST_F(ReportPathTest, DeadRunInAWriteOnlyReportWaitsForItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp_.File("log").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  // Anybody may write the directory: the journal is no obstacle.
  ASSERT_EQ(::chmod(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  test::PlantDeadRun(dir, "", {{0, "earlier\r\n", "torn", 1000}});
  ASSERT_EQ(::chmod((dir + "logfile.0").c_str(), 0622), 0);
  ToolResult r = RunTool({"log", "out", "1"}, AsUser(kNobody));
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_TRUE(r.out.ends_with(
      "Zugriff auf Datei nicht m\x94glich: OUT\\logfile.0\r\n"))
      << r.out;
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier\r\ntorn");
  r = RunTool({"log", "out", "1"}, options_);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier\r\n" + blocks_[0]);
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
      {"second name of a file", "", 0, 0, false},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_.File("out"));
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
    WriteFileBytes(tmp_.File("victim"), "root's own file\n");
    const std::string report = tmp_.File("out/logfile.0");
    if (c.target && c.target[0] == '\0') {
      // As where links to others' files are allowed
      // (fs.protected_hardlinks=0), in a directory others may write.
      ASSERT_EQ(::link(tmp_.File("victim").c_str(), report.c_str()), 0);
    } else if (c.target) {
      ASSERT_EQ(::symlink(c.target, report.c_str()), 0);
      ASSERT_EQ(::lchown(report.c_str(), c.link_owner, c.link_owner), 0);
    } else {
      ASSERT_EQ(::mkfifo(report.c_str(), 0666), 0);
    }
    ASSERT_EQ(::chown(tmp_.File("out").c_str(), c.dir_owner, c.dir_owner), 0);
    ASSERT_EQ(::chmod(tmp_.File("out").c_str(), 01777), 0);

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
