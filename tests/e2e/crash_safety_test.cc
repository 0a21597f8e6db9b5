// The tool ended from outside while it writes, runs that died before their
// commit, and report paths that are not what they seem: a run appends to
// every report or to none.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "expected_output.h"
#include "held_lock.h"
#include "platform/file.h"
#include "report/interrupted_run.h"
#include "report/journal.h"
#include "run_tool.h"
#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::FileExists;
using test::HeldLock;
using test::LockWaits;
using test::HelpText;
using test::Preamble;
using test::ReadFileBytes;
using test::RunOptions;
using test::RunTool;
using test::ScopedTempDir;
using test::ToolResult;
using test::WriteFileBytes;

constexpr int kMsnCount = 10;
constexpr uid_t kNobody = 65534;

std::string Report(const std::string& dir, int n) {
  return dir + "/logfile." + std::to_string(n);
}

// A log large enough that writing its reports takes a while, each report
// beginning with an earlier run's bytes.
class StopSignalRunTest : public ::testing::Test {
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

ScopedTempDir* StopSignalRunTest::log_ = nullptr;
std::vector<std::string>* StopSignalRunTest::blocks_ = nullptr;

// A signal ignored when the tool starts (nohup) stays ignored: sent while
// the run waits for another run's lock, where a caught one ends it at once,
// it changes nothing, and the run completes once the lock is free.
TEST_F(StopSignalRunTest, SignalIgnoredAtStartStaysIgnored) {
  ResetReports();
  LockWaits waits;
  RunOptions nohup;
  nohup.ignored_signals = {SIGHUP};
  nohup.env = waits.Env();
  HeldLock journal(out_dir() + "/.logfile.journal");
  std::FILE* out = std::tmpfile();
  const int pid = test::StartTool(
      {log_->File("log"), out_dir(), std::to_string(kMsnCount)}, nohup, out);
  ASSERT_TRUE(waits.Wait(pid));
  // Discarded as it is sent; a caught one would end the run at the next try
  // of the lock, freed or not.
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  journal.Release();
  EXPECT_EQ(test::WaitTool(pid), 1);
  std::fclose(out);
  EXPECT_EQ(CheckAllOrNothing(), kMsnCount);
}

// Sends `signal` to a run waiting for another run's lock and checks that the
// run ends by it at once, the lock still held, with nothing written: the
// run is stopped while the signal is sent, so that every try of the lock
// after it is the run's own doing, and it may make one at most (the try it
// was about to make).  A run that waits on tries again and again.
void StopSignalRunTest::SignalWhileWaiting(int signal) {
  SCOPED_TRACE(signal);
  LockWaits waits;
  RunOptions options;
  options.env = waits.Env();
  HeldLock journal(out_dir() + "/.logfile.journal");
  std::FILE* out = std::tmpfile();
  const int pid = test::StartTool(
      {log_->File("log"), out_dir(), std::to_string(kMsnCount)}, options, out);
  ASSERT_TRUE(waits.Wait(pid));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  siginfo_t info = {};
  ASSERT_EQ(::waitid(P_PID, pid, &info, WSTOPPED), 0);
  waits.Forget();
  ASSERT_EQ(::kill(pid, signal), 0);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  const int tries = waits.TriesUntilEnd(pid, /*most=*/1);
  EXPECT_LE(tries, 1) << "still waiting for the lock";
  if (tries > 1) ::kill(pid, SIGKILL);
  EXPECT_EQ(test::WaitTool(pid), tries > 1 ? 128 + SIGKILL : 128 + signal);
  std::fclose(out);
  journal.Release();
  for (int n = 0; n < kMsnCount; ++n) {
    EXPECT_EQ(ReadFileBytes(Report(out_dir(), n)), Earlier(n));
  }
  std::filesystem::remove(out_dir() + "/.logfile.journal");
}

// A bus error sent by another process ends the process as any stop signal
// does.
TEST_F(StopSignalRunTest, BusErrorSentFromOutsideEndsTheRun) {
  ResetReports();
  // No core file of the tool's end is wanted beside the test.
  const rlimit no_core = {0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  SignalWhileWaiting(SIGBUS);
}

// A stop signal while the run waits for another run's lock ends it at once.
TEST_F(StopSignalRunTest, SignalWhileWaitingForTheLockEndsTheRunAtOnce) {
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

// A write that fails in report 1's block rolls report 0's back too.
TEST_F(ReportPathTest, FileSizeLimitIsAFaultAndRollsTheRunBack) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string log = test::MakeLog(100000, &blocks_);
  WriteFileBytes(tmp_.File("log"), log);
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
  EXPECT_EQ(r.err,
            test::LeftOutLine(log, 3) + "zuduvora: out/logfile.1: " +
                std::string(std::strerror(EFBIG)) +
                "\nzuduvora: kein Bericht wurde veraendert.\n");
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
// before its commit rolls that run back, in every report, then appends.
TEST_F(ReportPathTest, RunWaitingForAnInterruptedRunsLockRollsItBack) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  test::PlantInterruptedRun(dir, "",
                            {{0, "earlier 0\r\n", "whole block\r\n"},
                             {1, "earlier 1\r\n", "torn", 1000}});
  HeldLock holder(dir + ".logfile.journal");
  LockWaits waits;
  RunOptions options = options_;
  options.env = waits.Env();
  std::FILE* out = std::tmpfile();
  const int waiter = test::StartTool({"log", "out", "1"}, options, out);
  ASSERT_TRUE(waits.Wait(waiter));
  holder.Release();  // the holder dies
  EXPECT_EQ(test::WaitTool(waiter), 1);
  std::fclose(out);
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier 0\r\n" + blocks_[0]);
  EXPECT_EQ(ReadFileBytes(dir + "logfile.1"), "earlier 1\r\n");
  EXPECT_FALSE(FileExists(dir + ".logfile.journal"));
}

// A file that is no log leaves the output directory as it is, even an
// interrupted run's journal, however long it is: parts without calls hold
// no slot, so the reports are never opened.  On one core its parts
// outnumber the slots.
TEST_F(ReportPathTest, NoLogLeavesAnInterruptedRunAsItIs) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  test::PlantInterruptedRun(dir, "", {{0, "earlier 0\r\n", "torn", 1000}});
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
  WriteFileBytes(tmp_.File("out/logfile.0"), "made by a run rolled back\r\n");
  HeldLock other_run(tmp_.File("out/logfile.0"));
  LockWaits waits;
  RunOptions options = options_;
  options.env = waits.Env();
  std::FILE* out = std::tmpfile();
  const int pid = test::StartTool({"log", "out", "1"}, options, out);
  ASSERT_TRUE(waits.Wait(pid));
  std::filesystem::remove(tmp_.File("out/logfile.0"));
  other_run.Release();
  EXPECT_EQ(test::WaitTool(pid), 1);
  std::fclose(out);
  ASSERT_TRUE(FileExists(tmp_.File("out/logfile.0")));
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), blocks_[0]);
}

// Two report names of one file (a link from logfile.1 to logfile.0): the
// run holds that file's lock once, appends both blocks, and rolls both back
// on a fault.
TEST_F(ReportPathTest, TwoNamesOfOneReport) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  WriteFileBytes(tmp_.File("out/logfile.0"), "earlier\r\n");
  ASSERT_EQ(::symlink("logfile.0", tmp_.File("out/logfile.1").c_str()), 0);
  // A run that waited for its own lock would never end: one that tries a
  // held lock twice is ended then, and fails the test.
  LockWaits waits;
  RunOptions bounded = options_;
  bounded.env = waits.Env();
  bounded.meanwhile = [&](const test::Running& run) {
    if (waits.Wait(run.pid)) {
      ADD_FAILURE() << "waits for its own lock";
      ::kill(run.pid, SIGKILL);
    }
  };
  ToolResult r = RunTool({"log", "out", "2"}, bounded);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")),
            "earlier\r\n" + blocks_[0] + blocks_[1]);
  // Two reports that are the same device are written, not waited for.
  ASSERT_EQ(::symlink("/dev/null", tmp_.File("out/logfile.2").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", tmp_.File("out/logfile.3").c_str()), 0);
  r = RunTool({"log", "out", "4"}, bounded);
  ASSERT_EQ(r.status, 1);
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
// through the run's own descriptor, wherever its name has gone.  What stands
// at the journal's name by then (another run's new journal) is not the
// run's to remove.
TEST_F(ReportPathTest, JournalMovedAwayIsEmptiedByTheCommit) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  WriteFileBytes(dir + "logfile.2", "earlier 2\r\n");
  std::FILE* out = std::tmpfile();
  LockWaits waits;
  RunOptions options = options_;
  options.env = waits.Env();
  int pid;
  {
    // Report 1 is made, so the journal is on disk with report 0's entry
    // when the run waits for report 2.
    HeldLock other(dir + "logfile.2");
    pid = test::StartTool({"log", "out", "3"}, options, out);
    ASSERT_TRUE(waits.Wait(pid));
    ASSERT_EQ(::rename((dir + ".logfile.journal").c_str(),
                       tmp_.File("stash").c_str()),
              0);
    WriteFileBytes(dir + ".logfile.journal", "another run's journal");
  }
  EXPECT_EQ(test::WaitTool(pid), 1);
  std::fclose(out);
  EXPECT_EQ(ReadFileBytes(tmp_.File("stash")), "");
  EXPECT_EQ(ReadFileBytes(dir + ".logfile.journal"), "another run's journal");
  ASSERT_EQ(::unlink((dir + ".logfile.journal").c_str()), 0);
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
  LockWaits waits;
  RunOptions options = options_;
  options.env = waits.Env();
  int pid;
  {
    HeldLock living(dir + ".logfile.journal");
    ASSERT_EQ(::link((dir + ".logfile.journal").c_str(),
                     tmp_.File("backup").c_str()),
              0);
    pid = test::StartTool({"log", "out", "1"}, options, out);
    EXPECT_TRUE(waits.Wait(pid));
  }
  EXPECT_EQ(test::WaitTool(pid), 1);
  std::fclose(out);
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), blocks_[0]);
  EXPECT_EQ(ReadFileBytes(tmp_.File("backup")), "");
  EXPECT_FALSE(FileExists(dir + ".logfile.journal"));
}

// An interrupted run's block is rolled back only where the report still
// holds its bytes at the recorded length: a report restored from a backup
// since (in place, or made anew with the old inode number) is left as it
// is, birth time or not; one whose earlier lines were changed in place, the
// torn block still behind them, is cut back all the same.
TEST_F(ReportPathTest, OnlyTheInterruptedRunsOwnBytesAreRolledBack) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  const std::string report = dir + "logfile.0";
  const std::string restored = "earlier\r\nthe user's own line\r\n";
  struct Case {
    const char* name;
    bool made_anew;
    std::string now;   // the report as the next run finds it
    std::string kept;  // what that run appends its block to
  } const cases[] = {
      {"restored in place", false, restored, restored},
      {"made anew with the old inode number", true, restored, restored},
      {"earlier line changed in place", false, "EARLIER\r\ntorn",
       "EARLIER\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(report);
    test::PlantInterruptedRun(dir, "", {{0, "earlier\r\n", "torn", 1000}});
    if (c.made_anew) {
      // The file system gives the new file the old one's inode, as ext4
      // may: the journal as if it had.
      const std::string journal = ReadFileBytes(dir + ".logfile.journal");
      std::filesystem::remove(report);
      WriteFileBytes(report, c.now);
      platform::FileInfo made;
      const int fd = ::open(report.c_str(), O_RDONLY);
      ASSERT_TRUE(platform::Inspect(fd, &made));
      ::close(fd);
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
    } else {
      WriteFileBytes(report, c.now);  // the same file, written anew
    }
    ToolResult r = RunTool({"log", "out", "1"}, options_);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(ReadFileBytes(report), c.kept + blocks_[0]);
    EXPECT_FALSE(FileExists(dir + ".logfile.journal"));
  }
}

// Reports of two outputs in one directory ("out/" and "out/<name>:") share
// the directory's journal, which names each report whole: an interrupted run of
// either is rolled back by the next run of either, also where one report is
// reached under both names, and long names never mix.
TEST_F(ReportPathTest, ReportsOfOneDirectoryShareItsJournal) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  // An output "out/<name>:" names the reports "<name>:logfile.<n>" in out.
  const std::string a = std::string(245, 'A') + ":",
                    b = std::string(244, 'A') + "B:";
  test::PlantInterruptedRun(dir, a, {{0, "earlier a\r\n", "torn", 1000}});
  WriteFileBytes(dir + b + "logfile.0", "earlier b\r\n");
  ToolResult r = RunTool({"log", "out/" + b, "1"}, options_);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(ReadFileBytes(dir + b + "logfile.0"), "earlier b\r\n" + blocks_[0]);
  EXPECT_EQ(ReadFileBytes(dir + a + "logfile.0"), "earlier a\r\n");

  // "g:logfile.0" is a link to "logfile.0": a run through the one name died
  // in its block, then a run through the other name appends.
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  ASSERT_EQ(::symlink("logfile.0", (dir + "g:logfile.0").c_str()), 0);
  test::PlantInterruptedRun(dir, "g:", {{0, "earlier\r\n", "torn", 1000}});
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
      test::PlantInterruptedRun(
          dir, "", {{0, "earlier\r\n", "the user's line\r\n", 1000}});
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

// An output directory this user may not write holds no journal and takes
// no new report.  A run refused for a report it cannot make says why and
// nothing of a journal; a run that appends to the reports there goes on
// without one and says so.
TEST_F(ReportPathTest, OutputDirectoryThatMayNotBeWritten) {
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0755), 0);
  WriteFileBytes(tmp_.File("out/logfile.0"), "earlier\r\n");
  RunOptions options = options_;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(tmp_.File("log").c_str(), 0644), 0);
    ASSERT_EQ(::chown(tmp_.File("out/logfile.0").c_str(), kNobody, kNobody),
              0);
    options = AsUser(kNobody);
  } else {
    ASSERT_EQ(::chmod(tmp_.File("out").c_str(), 0555), 0);
  }
  const char kNoJournal[] = "kein Journal moeglich";
  ToolResult r = RunTool({"log", "out", "2"}, options);
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_NE(r.err.find("out/logfile.1: Permission denied"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(kNoJournal), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), "earlier\r\n");
  r = RunTool({"log", "out", "1"}, options);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find(kNoJournal), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")),
            "earlier\r\n" + blocks_[0]);
  ::chmod(tmp_.File("out").c_str(), 0755);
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
// run rolls the block back and appends.
TEST_F(ReportPathTest, InterruptedRunInAWriteOnlyReportWaitsForItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp_.File("log").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
  // Anybody may write the directory: the journal is no obstacle.
  ASSERT_EQ(::chmod(tmp_.File("out").c_str(), 0777), 0);
  const std::string dir = tmp_.File("out/");
  test::PlantInterruptedRun(dir, "", {{0, "earlier\r\n", "torn", 1000}});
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
      // Only the user may write the file: nobody else aims the run at it.
      {"link of the directory's owner", "../victim", kNobody, kNobody, false},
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

    // A run that opened the FIFO to wait for a reader would never end: only
    // that reaches a minute, however slow the machine.
    RunOptions bounded = options_;
    bounded.timeout_ms = 60000;
    ToolResult r = RunTool({"log", "out", "1"}, bounded);
    ASSERT_NE(r.status, -2) << "still waiting after a minute";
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

// Names planted where others may add them, as the user running the tool
// finds them at a report's name: links that lead to a file their owner does
// not own, second names of links, other users' files in sticky
// directories.  What its owner may write itself, or a group directory's
// shared report, is written.
TEST_F(ReportPathTest, NamesOthersPlanted) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  constexpr uid_t kUser = 4242;
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp_.File("log").c_str(), 0644), 0);
  const std::string out = tmp_.File("out");
  const std::string report = tmp_.File("out/logfile.0");
  const std::string victim = tmp_.File("victim");
  auto own = [](const std::string& path, uid_t user) {
    ASSERT_EQ(::lchown(path.c_str(), user, user), 0);
  };
  auto plant_link = [&](const char* target, const std::string& at,
                        uid_t owner) {
    ASSERT_EQ(::symlink(target, at.c_str()), 0);
    own(at, owner);
  };
  auto make_dir = [&](const std::string& path, mode_t mode, uid_t owner) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    own(path, owner);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  struct Case {
    const char* name;
    uid_t user;  // who runs the tool
    mode_t dir_mode;
    uid_t dir_owner;
    uid_t victim_owner;  // of "victim", mode 0666 unless only its owner's
    bool victim_private;
    std::function<void()> plant;  // what is at out/logfile.0
    bool written;                 // else refused, nothing written
  } cases[] = {
      {"hard link to root's symbolic link, sticky directory", 0, 01777, 0, 0,
       true,
       [&] {
         plant_link(victim.c_str(), tmp_.File("root-link"), 0);
         ASSERT_EQ(::link(tmp_.File("root-link").c_str(), report.c_str()), 0);
       },
       false},
      {"drop box owner's link into the user's own file", kNobody, 01733,
       kUser, kNobody, true, [&] { plant_link("../victim", report, kUser); },
       false},
      {"drop box owner's link to its own file", kNobody, 01733, kUser, kUser,
       false, [&] { plant_link("../victim", report, kUser); }, true},
      {"drop box owner's link through its link into the user's directory",
       kNobody, 01733, kUser, kNobody, true,
       [&] {
         make_dir(tmp_.File("home"), 0755, kNobody);
         WriteFileBytes(tmp_.File("home/notes"), "the user's notes\n");
         own(tmp_.File("home/notes"), kNobody);
         plant_link("../home", tmp_.File("out/sub"), kUser);
         plant_link("sub/notes", report, kNobody);  // the user's own link
       },
       false},
      {"own link through root's link in root's directory", kUser, 0755, kUser,
       0, false,
       [&] {
         make_dir(tmp_.File("sys"), 0755, 0);
         make_dir(tmp_.File("var"), 0755, 0);
         plant_link("../var", tmp_.File("sys/run"), 0);
         WriteFileBytes(tmp_.File("var/report"), "");
         own(tmp_.File("var/report"), kUser);
         plant_link("../sys/run/report", report, kUser);
       },
       true},
      // Its owner could read the user's calls there.
      {"another user's link to that user's own file, sticky directory",
       kUser, 01777, 0, kNobody, false,
       [&] { plant_link("../victim", report, kNobody); }, false},
      {"another user's file, sticky directory", kUser, 01777, 0, 0, false,
       [&] {
         WriteFileBytes(report, "");
         own(report, kNobody);
         ASSERT_EQ(::chmod(report.c_str(), 0666), 0);
       },
       false},
      {"drop box owner's file", kNobody, 01733, kUser, 0, false,
       [&] {
         WriteFileBytes(report, "");
         own(report, kUser);
         ASSERT_EQ(::chmod(report.c_str(), 0622), 0);
       },
       true},
      {"another user's file, group directory without the sticky bit", kUser,
       0777, 0, 0, false,
       [&] {
         WriteFileBytes(report, "");
         own(report, kNobody);
         ASSERT_EQ(::chmod(report.c_str(), 0666), 0);
       },
       true},
      {"second name of root's file in another user's directory", 0, 0755,
       kUser, 0, true,
       [&] { ASSERT_EQ(::link(victim.c_str(), report.c_str()), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* planted : {"out", "home", "sys", "var", "root-link"}) {
      std::filesystem::remove_all(tmp_.File(planted));
    }
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    WriteFileBytes(victim, "the victim's own\n");
    own(victim, c.victim_owner);
    ASSERT_EQ(::chmod(victim.c_str(), c.victim_private ? 0600 : 0666), 0);
    c.plant();
    own(out, c.dir_owner);
    ASSERT_EQ(::chmod(out.c_str(), c.dir_mode), 0);
    ToolResult r =
        RunTool({"log", "out", "1"}, c.user != 0 ? AsUser(c.user) : options_);
    // What the report's name leads to, where the tool may write it.
    std::string written_to = report;
    if (FileExists(tmp_.File("var/report"))) written_to = tmp_.File("var/report");
    if (c.written) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(r.out.ends_with("Datei: OUT\\logfile.0\r\n\r\n")) << r.out;
      EXPECT_TRUE(ReadFileBytes(written_to).ends_with(blocks_[0]));
    } else {
      EXPECT_EQ(r.status, 5) << r.out;
      EXPECT_TRUE(r.out.ends_with(
          "Zugriff auf Datei nicht m\x94glich: OUT\\logfile.0\r\n"))
          << r.out;
      EXPECT_EQ(ReadFileBytes(victim), "the victim's own\n");
      for (const std::string& path : {report, tmp_.File("home/notes")}) {
        if (FileExists(path)) {
          EXPECT_EQ(ReadFileBytes(path).find(blocks_[0]), std::string::npos)
              << path;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zuduvora
