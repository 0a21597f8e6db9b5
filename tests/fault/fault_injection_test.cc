// Makes every I/O call and every allocation of a complete job misbehave in
// turn: fail in every way, fail together with the take-back after it, kill
// the process, lose power, send a stop signal.  Checks that the tool always
// ends in one of its own forms, that a run appends to every report or to
// none, and that the run after an interrupted one finds that rule kept.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "expected_output.h"
#include "platform/file.h"
#include "run_tool.h"
#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::RunOptions;
using test::RunTool;
using test::ScopedTempDir;
using test::ToolResult;
using test::WriteFileBytes;
using ::testing::Matches;
using ::testing::MatchesRegex;

constexpr int kMsnCount = 3;
constexpr int kReportNames = 10;  // logfile.0 to logfile.9

// `report` as its initial bytes and what follows them, block by block:
// "initial + block", "initial + 8192 stray bytes + block".
std::string Shape(std::string_view report, std::string_view initial,
                  std::string_view block) {
  if (!report.starts_with(initial)) {
    return "initial bytes lost (" + std::to_string(report.size()) + " bytes)";
  }
  std::string shape = "initial";
  std::string_view rest = report.substr(initial.size());
  while (!rest.empty()) {
    if (rest.starts_with(block)) {
      shape += " + block";
      rest.remove_prefix(block.size());
      continue;
    }
    size_t stray = std::min(rest.find(block), rest.size());
    shape += " + " + std::to_string(stray) + " stray bytes";
    rest.remove_prefix(stray);
  }
  return shape;
}

// The failures of a sweep, one line per run, shown with their number.
class Failures {
 public:
  void Add(const std::string& run, const std::string& problem) {
    if (!problem.empty()) lines_.push_back(run + ": " + problem);
  }
  bool empty() const { return lines_.empty(); }
  std::string Summary(long runs) const {
    std::string text = std::to_string(lines_.size()) + " of " +
                       std::to_string(runs) + " runs failed:\n";
    for (size_t i = 0; i < lines_.size() && i < 12; ++i) {
      text += "  " + lines_[i] + "\n";
    }
    return text;
  }

 private:
  std::vector<std::string> lines_;
};

const char kInOutFault[] =
    ".*\r\nException occured: Input/Output error \\(EInOutError\\) at "
    "\\$[0-9A-F]{8}\r\nProgram is terminated\\.\r\n";
const char kMemoryFault[] =
    ".*\r\nException occured: Out of memory \\(EOutOfMemory\\) at "
    "\\$[0-9A-F]{8}\r\nProgram is terminated\\.\r\n";

std::string Tail(const std::string& out) {
  return out.size() <= 160 ? out : "..." + out.substr(out.size() - 160);
}

std::string StatusAndOutput(const ToolResult& r) {
  return "status " + std::to_string(r.status) + ", output " + Tail(r.out);
}

const std::vector<std::string> kOneBlock = {"initial + block"};

// A complete job without faults: what it printed and wrote, and the calls
// and allocations it made.
struct Job {
  ToolResult result;
  std::vector<std::string> blocks;  // each report's new block
  long calls = 0;
  long allocations = 0;
  std::vector<std::string> trace;  // per counted call: its name and file
};

class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Report 0 gets blocks of several write buffers, report 1 of a few,
    // report 2 of less than one; MSN 3 is above the count.  With incoming
    // calls, the log takes several reads.
    std::string log;
    for (int i = 0; log.size() < (size_t{2900} << 10); ++i) {
      const int slot = i % 20;
      const int msn = slot < 12 ? 0 : slot < 18 ? 1 : slot - 16;
      log += "05.12.2026 10:11:12," + std::string(i % 4 ? "OUT" : "IN") +
             ",030" + std::to_string(i) + "," + std::to_string(msn) +
             ",100,200," + std::to_string(i % 7) +
             ",0,0,0,0,60,X.75,64000,0,0,0\r\n";
    }
    WriteFileBytes(tmp_.File("log"), log);
    log_ = log;
    // Report 0 holds an earlier run's block, report 1 is ended by a Ctrl-Z,
    // report 2 is new.
    initial_ = {"earlier block\r\n", "older\r\n\x1a", ""};
  }

  std::string ReportPath(int n) const {
    return tmp_.File("out/logfile." + std::to_string(n));
  }

  void ResetReports() {
    std::filesystem::remove_all(tmp_.File("out"));
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
    for (int n = 0; n < kMsnCount; ++n) {
      if (!initial_[n].empty()) WriteFileBytes(ReportPath(n), initial_[n]);
    }
  }

  ToolResult Run(std::vector<std::string> env) {
    env.push_back(std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB);
    RunOptions options;
    options.cwd = tmp_.path();
    options.env = env;
    options.one_core = one_core_;
    return RunTool({"log", "out", std::to_string(kMsnCount)}, options);
  }

  // A run without the fault library.
  ToolResult RunClean() {
    RunOptions options;
    options.cwd = tmp_.path();
    return RunTool({"log", "out", std::to_string(kMsnCount)}, options);
  }

  std::vector<std::string> Reports() const {
    std::vector<std::string> reports;
    for (int n = 0; n < kMsnCount; ++n) {
      std::string path = ReportPath(n);
      reports.push_back(FileExists(path) ? ReadFileBytes(path) : "");
    }
    return reports;
  }

  // Runs the job on fresh reports, counting and tracing.
  Job Baseline() {
    Job job;
    ResetReports();
    const std::string count_file = tmp_.File("count");
    const std::string trace_file = tmp_.File("trace");
    job.result = Run({"ZUDUVORA_FI_COUNT_FILE=" + count_file,
                      "ZUDUVORA_FI_TRACE_FILE=" + trace_file});
    EXPECT_EQ(job.result.status, 1) << job.result.out;
    std::vector<std::string> complete = Reports();
    for (int n = 0; n < kMsnCount; ++n) {
      EXPECT_TRUE(complete[n].starts_with(initial_[n])) << "report " << n;
      job.blocks.push_back(complete[n].substr(initial_[n].size()));
    }
    EXPECT_GT(job.blocks[0].size(), 4 * platform::kWriteBytes);
    EXPECT_GT(job.blocks[1].size(), 2 * platform::kWriteBytes);
    std::istringstream counts(ReadFileBytes(count_file));
    counts >> job.calls >> job.allocations;
    std::istringstream trace(ReadFileBytes(trace_file));
    const std::string dir = tmp_.path() + "/";
    for (std::string line; std::getline(trace, line);) {
      for (size_t at; (at = line.find(dir)) != std::string::npos;) {
        line.erase(at, dir.size());
      }
      job.trace.push_back(line);
    }
    EXPECT_EQ(static_cast<long>(job.trace.size()), job.calls);
    EXPECT_GT(job.calls, 40);
    return job;
  }

  // "" when every report is its initial bytes followed by one of `shapes`
  // and no other report exists; else what is wrong.
  std::string CheckReports(
      const Job& job, const std::vector<std::vector<std::string>>& shapes) {
    std::vector<std::string> now = Reports();
    std::string problems;
    for (int n = 0; n < kMsnCount; ++n) {
      std::string shape = Shape(now[n], initial_[n], job.blocks[n]);
      bool allowed = false;
      for (const std::string& s : shapes[n]) allowed = allowed || s == shape;
      if (!allowed)
        problems += "report " + std::to_string(n) + " is " + shape + "; ";
    }
    for (int n = kMsnCount; n < kReportNames; ++n) {
      if (FileExists(ReportPath(n))) {
        problems += "report " + std::to_string(n) + " exists; ";
      }
    }
    return problems;
  }

  bool JournalLeft() const {
    return FileExists(tmp_.File("out/.logfile.journal"));
  }
  // An empty journal is one of a run that committed, or that took itself
  // back, and could not remove the name: it says nothing.
  bool JournalEmpty() const {
    return ReadFileBytes(tmp_.File("out/.logfile.journal")).empty();
  }

  // The rule for a run that ended with `r`: complete, every report has its
  // block; else every report is as it was and no journal is left, unless
  // taking the run back failed (a fault), which leaves the journal for the
  // next run.  Returns what is wrong, and in `*taken_back_later` whether the
  // next run has to take the run back.
  std::string CheckAllOrNothing(const Job& job, const ToolResult& r,
                                bool* taken_back_later = nullptr) {
    const bool complete = r.status == 1 && r.out == job.result.out;
    const bool journal = JournalLeft() && !JournalEmpty();
    if (taken_back_later != nullptr) *taken_back_later = journal && !complete;
    if (complete) {
      return journal ? "complete, with a journal left"
                     : CheckReports(job, {kOneBlock, kOneBlock, kOneBlock});
    }
    if (journal) {
      return r.status == 2 ? ""
                           : "journal left, status " + std::to_string(r.status);
    }
    std::string problems;
    for (int n = 0; n < kMsnCount; ++n) {
      const std::string path = ReportPath(n);
      if (initial_[n].empty() ? FileExists(path)
                              : ReadFileBytes(path) != initial_[n]) {
        problems += "report " + std::to_string(n) + " changed; ";
      }
    }
    return problems;
  }

  // After an interrupted run, a clean run completes and each report holds
  // its earlier bytes plus whole blocks: the clean run's, and the
  // interrupted run's at most once.
  std::string CheckCleanRunAfter(
      const Job& job, const std::vector<std::vector<std::string>>& shapes) {
    ToolResult clean = RunClean();
    if (clean.status != 1 || clean.out != job.result.out) {
      return "clean run: status " + std::to_string(clean.status) + ", output " +
             Tail(clean.out);
    }
    return CheckReports(job, shapes);
  }

  // The every-call sweep: for each N from 1 to the job's count of calls (of
  // allocations for nomem), runs the job on fresh reports with the N-th
  // misbehaving as `kind` says, and checks the run with `check`, which
  // returns what is wrong or "".  Fails the test with the failed runs.
  void Sweep(
      const Job& job, const std::string& kind,
      const std::function<std::string(long nth, const ToolResult& r)>& check) {
    const bool allocations = kind == "nomem";
    const long count = allocations ? job.allocations : job.calls;
    Failures failures;
    for (long nth = 1; nth <= count; ++nth) {
      const std::string name =
          kind + " at " +
          (allocations ? "allocation " + std::to_string(nth)
                       : "call " + std::to_string(nth) + " (" +
                             job.trace[nth - 1] + ")");
      ResetReports();
      const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(nth),
                                "ZUDUVORA_FI_KIND=" + kind});
      failures.Add(name, check(nth, r));
    }
    EXPECT_TRUE(failures.empty()) << failures.Summary(count);
  }

  // Changes the log (`log` as each run begins) as `kind` says at every call
  // from the first `from` on: each run must end in the fault report having
  // changed nothing, or be complete, and some change must meet the run.
  void SweepLogChange(const Job& job, const std::string& kind, const char* from,
                      const std::string& log) {
    long first = 0;
    for (long nth = 1; nth <= job.calls && first == 0; ++nth) {
      if (job.trace[nth - 1] == from) first = nth;
    }
    ASSERT_NE(first, 0) << from;
    Failures failures;
    long faults = 0;
    for (long nth = first; nth <= job.calls; ++nth) {
      ResetReports();
      const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(nth),
                                "ZUDUVORA_FI_KIND=" + kind,
                                "ZUDUVORA_FI_CUT=" + tmp_.File("log")});
      std::string problem;
      if (r.status == 2 && Matches(MatchesRegex(kInOutFault))(r.out)) {
        ++faults;
        problem = CheckAllOrNothing(job, r);
      } else if (r.status == 1) {
        problem = CheckAllOrNothing(job, r);
      } else {
        problem = StatusAndOutput(r);
      }
      if (JournalLeft()) problem += "journal left; ";
      failures.Add(
          "at call " + std::to_string(nth) + " (" + job.trace[nth - 1] + ")",
          problem);
      WriteFileBytes(tmp_.File("log"), log);
    }
    EXPECT_TRUE(failures.empty()) << failures.Summary(job.calls - first + 1);
    EXPECT_GT(faults, 0) << "no change met the run";
  }

  ScopedTempDir tmp_;
  // A test that makes one particular call misbehave runs the tool on one
  // core: its reports are then written one after the other, and the N-th
  // call is the same call in every run.  The sweeps run on every core, the
  // reports side by side, where the N-th call is whichever comes N-th.
  bool one_core_ = false;
  std::string log_;
  std::vector<std::string> initial_;
};

// True when `r` ends in one of the tool's own ends, with its status: a
// complete run (`complete`), a German message, or an I/O fault report.
bool EndsInOwnForm(const ToolResult& r, const std::string& complete) {
  switch (r.status) {
    case 1:
      return r.out == complete;
    case 2:
      return Matches(MatchesRegex(kInOutFault))(r.out);
    case 4:  // the log could not be opened
      return r.out.ends_with(test::HelpText());
    case 5:  // nor could a report
      return Matches(MatchesRegex(
          ".*\r\nZugriff auf Datei nicht m\x94glich: OUT\\\\logfile\\.[0-9]"
          "\r\n(Verzeichnis existiert nicht: OUT\\\\)?"))(r.out);
  }
  return false;
}

// A test name for a kind of fault: its name without dashes.
std::string KindName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  std::erase(name, '-');
  return name;
}

// The number of the `occurrence`-th call `call` of the job after call
// `after`, 0 when there is none.
long FindCall(const Job& job, std::string_view call, int occurrence = 1,
              long after = 0) {
  for (long nth = after + 1; nth <= job.calls; ++nth) {
    if (job.trace[nth - 1] == call && --occurrence == 0) return nth;
  }
  return 0;
}

class FailingCallTest : public FaultInjectionTest,
                        public ::testing::WithParamInterface<const char*> {};

// Every call of the job fails in turn, in one way per test.  The run ends
// in one of its own forms, appending to every report or to none; where its
// take-back failed, the next run finishes it.
TEST_P(FailingCallTest, EveryCallFailsInTurn) {
  const std::string kind = GetParam();
  // With the reports written side by side, and one after the other on one
  // core: both ways keep the rule.
  for (const bool one_core : {false, true}) {
    SCOPED_TRACE(one_core ? "one core" : "every core");
    one_core_ = one_core;
    const Job job = Baseline();
    ASSERT_FALSE(HasFailure());
    const bool harmless = kind == "short" || kind == "eintr";
    Sweep(job, kind, [&](long nth, const ToolResult& r) -> std::string {
      // Retried: the run is as if nothing happened.
      if (harmless && (r.status != 1 || r.out != job.result.out)) {
        return StatusAndOutput(r);
      }
      if (!EndsInOwnForm(r, job.result.out)) return StatusAndOutput(r);
      bool taken_back_later = false;
      std::string problem = CheckAllOrNothing(job, r, &taken_back_later);
      // An empty journal may stay only where removing its name is what
      // failed; a run refused or taken back leaves no hidden file.
      const std::string& call = job.trace[nth - 1];
      const bool tidying =
          call == "unlinkat out/.logfile.journal" ||
          (call == "statx out/.logfile.journal" &&
           nth > FindCall(job, "ftruncate out/.logfile.journal"));
      if (problem.empty() && JournalLeft() && JournalEmpty() && !tidying) {
        problem = "an empty journal left";
      }
      if (problem.empty() && taken_back_later) {
        problem = CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock});
      }
      return problem;
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailingCallTest,
                         ::testing::Values("eio", "enospc", "eacces", "enoent",
                                           "full", "short", "eintr"),
                         KindName);

// The sync of a report decides whether its block counts; a close after it
// changes nothing.
TEST_F(FaultInjectionTest, SyncDecidesCloseDoesNot) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  const long fsync_at = FindCall(job, "fsync out/logfile.1");
  const long close_at = FindCall(job, "close out/logfile.1", 1, fsync_at);
  ASSERT_NE(fsync_at, 0);
  ASSERT_NE(close_at, 0);
  struct Case {
    long nth;
    const char* kind;
    int status;
    std::vector<std::vector<std::string>> shapes;
  } cases[] = {
      // A regular file that cannot be synced is not on disk: the run is
      // taken back, report 0 with it.
      {fsync_at, "einval", 2, {{"initial"}, {"initial"}, {"initial"}}},
      {fsync_at, "eio", 2, {{"initial"}, {"initial"}, {"initial"}}},
      // The block was on disk before the close.
      {close_at, "eio", 1, {kOneBlock, kOneBlock, kOneBlock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " at " + job.trace[c.nth - 1]);
    ResetReports();
    ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(c.nth),
                        std::string("ZUDUVORA_FI_KIND=") + c.kind});
    EXPECT_EQ(r.status, c.status) << Tail(r.out);
    EXPECT_TRUE(EndsInOwnForm(r, job.result.out)) << Tail(r.out);
    EXPECT_EQ(CheckReports(job, c.shapes), "");
    EXPECT_FALSE(JournalLeft());
  }
}

// The disk is asked to write a large block back while the rest of it is
// written, every kWriteBackBytes, so that the final sync has little left;
// a short block is left to the sync alone.  Each write but the last is a
// whole kWriteBytes, however the block's pieces fall (here they are far
// fewer than a write gathers).
TEST_F(FaultInjectionTest, WriteBackStartsWhileALargeBlockIsWritten) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  for (int n = 0; n < kMsnCount; ++n) {
    const std::string report = "out/logfile." + std::to_string(n);
    long writes = 0, write_backs = 0, before_sync = 0;
    for (const std::string& call : job.trace) {
      if (call == "writev " + report) ++writes;
      if (call == "sync_file_range " + report) ++write_backs;
      if (call == "fsync " + report) before_sync = write_backs;
    }
    SCOPED_TRACE(report);
    // The block goes out in batches, one a part of the log (parts of at
    // least 1 MiB), with its heading and its last rows: each batch in
    // whole writes but its last.
    constexpr size_t kWriteBytes = platform::kWriteBytes;
    const long batches =
        static_cast<long>(log_.size() / (size_t{1} << 20)) + 1 + 2;
    EXPECT_LE(writes,
              static_cast<long>((job.blocks[n].size() + kWriteBytes - 1) /
                                kWriteBytes) +
                  batches);
    EXPECT_EQ(before_sync, write_backs);
    EXPECT_EQ(write_backs, static_cast<long>(job.blocks[n].size() /
                                             platform::kWriteBackBytes));
  }
}

// Where the file system has no locks, a living run's journal cannot be told
// from a dead one's: the run goes on without one, and leaves none.  A report
// that cannot be locked is written under the journal's lock all the same.
TEST_F(FaultInjectionTest, NoLockNoJournal) {
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  for (const char* call :
       {"flock out/.logfile.journal", "flock out/logfile.0"}) {
    SCOPED_TRACE(call);
    const long flock_at = FindCall(job, call);
    ASSERT_NE(flock_at, 0);
    ResetReports();
    ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(flock_at),
                        "ZUDUVORA_FI_KIND=enolck"});
    EXPECT_EQ(r.status, 1) << Tail(r.out);
    EXPECT_EQ(r.out, job.result.out);
    EXPECT_EQ(CheckReports(job, {kOneBlock, kOneBlock, kOneBlock}), "");
    EXPECT_FALSE(JournalLeft());
  }
}

// The N-th write to a report fails (plainly, or after writing half of what it
// was given, as on a disk that fills up), and so does the take-back after
// it.  The run reports the fault and leaves its journal; the next run takes
// the failed run back before it appends, so each report holds one block.
TEST_F(FaultInjectionTest, FailedCutBackIsRepairedByTheNextRun) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  struct ReportWrite {
    long nth;
    int report;
  };
  std::vector<ReportWrite> writes;
  for (long nth = 1; nth <= job.calls; ++nth) {
    const std::string& call = job.trace[nth - 1];
    const std::string_view kSuffix = "out/logfile.";
    size_t at = call.rfind(kSuffix);
    if ((call.starts_with("writev ") || call.starts_with("pwrite ")) &&
        at != std::string::npos && at + kSuffix.size() + 1 == call.size()) {
      writes.push_back({nth, call.back() - '0'});
    }
  }
  // Some write to a report follows one of the same block, so that a failed
  // write has bytes to cut back.
  ASSERT_GE(std::count_if(writes.begin(), writes.end(),
                          [](const ReportWrite& w) { return w.report == 0; }),
            2);
  // Bounded: at most 40 writes, spread over the job.
  constexpr size_t kMaxWrites = 40;
  if (writes.size() > kMaxWrites) {
    std::vector<ReportWrite> spread;
    for (size_t i = 0; i < kMaxWrites; ++i) {
      spread.push_back(writes[i * writes.size() / kMaxWrites]);
    }
    writes = spread;
  }

  Failures failures;
  long runs = 0;
  long left_for_the_next_run = 0;
  for (const char* kind : {"enospc", "full"}) {
    for (const ReportWrite& w : writes) {
      const std::string name = std::string(kind) + " at call " +
                               std::to_string(w.nth) + " (" +
                               job.trace[w.nth - 1] + "), then ftruncate";
      ++runs;
      ResetReports();
      ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(w.nth),
                          std::string("ZUDUVORA_FI_KIND=") + kind,
                          "ZUDUVORA_FI_THEN=ftruncate"});
      if (r.status != 2 || !Matches(MatchesRegex(kInOutFault))(r.out)) {
        failures.Add(name, "status " + std::to_string(r.status) + ", output " +
                               Tail(r.out));
        continue;
      }
      // A write that wrote nothing leaves nothing to cut back.
      bool taken_back_later = false;
      std::string problem = CheckAllOrNothing(job, r, &taken_back_later);
      if (problem.empty() && taken_back_later) {
        ++left_for_the_next_run;
        problem = CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock});
      }
      failures.Add(name, problem);
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.Summary(runs);
  EXPECT_GT(left_for_the_next_run, runs / 2);
}

// A dead run's journal that cannot be opened, looked at or read, or a
// report that cannot be cut back, stops the run before it writes, and the
// journal stays: gone unread, the dead run's bytes would stay for good.
// Once it can be, a run takes the dead one back and appends.
TEST_F(FaultInjectionTest, JournalThatCannotBeTakenBackStopsTheRun) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  const long second_write = FindCall(job, "writev out/logfile.0", 2);
  ASSERT_NE(second_write, 0);
  // Report 0 torn, its take-back failed: the journal stays.
  auto tear = [&] {
    ResetReports();
    ToolResult r =
        Run({"ZUDUVORA_FI_NTH=" + std::to_string(second_write),
             "ZUDUVORA_FI_KIND=enospc", "ZUDUVORA_FI_THEN=ftruncate"});
    ASSERT_EQ(r.status, 2) << Tail(r.out);
    ASSERT_TRUE(JournalLeft());
  };
  tear();
  const std::string trace_file = tmp_.File("take-back-trace");
  ASSERT_EQ(Run({"ZUDUVORA_FI_TRACE_FILE=" + trace_file}).status, 1);
  std::vector<std::string> take_back_trace;
  std::istringstream trace(ReadFileBytes(trace_file));
  for (std::string line; std::getline(trace, line);) {
    take_back_trace.push_back(line);
  }

  for (const char* call :
       {"openat out/.logfile.journal", "statx out/.logfile.journal",
        "pread out/.logfile.journal", "ftruncate out/logfile.0"}) {
    long nth = 0;
    for (size_t i = 0; i < take_back_trace.size() && nth == 0; ++i) {
      const std::string& line = take_back_trace[i];
      const std::string_view want(call);
      const size_t space = want.find(' ');
      if (line.starts_with(want.substr(0, space + 1)) &&
          line.ends_with(want.substr(space + 1))) {
        nth = static_cast<long>(i) + 1;
      }
    }
    SCOPED_TRACE(std::string(call) + " fails");
    ASSERT_NE(nth, 0);
    tear();
    ToolResult r =
        Run({"ZUDUVORA_FI_NTH=" + std::to_string(nth), "ZUDUVORA_FI_KIND=eio"});
    EXPECT_TRUE(r.status == 2 || r.status == 5) << Tail(r.out);
    EXPECT_TRUE(EndsInOwnForm(r, job.result.out)) << Tail(r.out);
    // Nothing appended while the journal stays; report 0 is still torn.
    std::vector<std::string> now = Reports();
    EXPECT_TRUE(now[0].starts_with(initial_[0]) &&
                now[0].size() < initial_[0].size() + job.blocks[0].size());
    EXPECT_EQ(now[1], initial_[1]);
    EXPECT_EQ(now[2], initial_[2]);
    EXPECT_TRUE(JournalLeft());
    EXPECT_EQ(CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock}), "");
  }
}

class InterruptionTest : public FaultInjectionTest,
                         public ::testing::WithParamInterface<const char*> {};

// The process dies at the N-th call, for every N: killed, or with the power
// lost (what was not synced is gone, or all but the large reports' bytes).
// A clean run afterwards completes, and every report holds the same number
// of blocks: the clean run's, and the interrupted run's only where that had
// committed, by removing its journal.
TEST_P(InterruptionTest, EveryCallInTurn) {
  const std::string kind = GetParam();
  // On every core the log is read whole before the reports are opened; on
  // one, its parts outnumber the slots, and the reports are opened and
  // written while it is still read.
  for (const bool one_core : {false, true}) {
    SCOPED_TRACE(one_core ? "one core" : "every core");
    one_core_ = one_core;
    const Job job = Baseline();
    ASSERT_FALSE(HasFailure());
    // The commit empties the journal: a crash after that leaves it empty, a
    // power loss only once it is synced too.
    const long truncated_at = FindCall(job, "ftruncate out/.logfile.journal");
    const long commit_at =
        kind == "crash"
            ? truncated_at
            : FindCall(job, "fsync out/.logfile.journal", 1, truncated_at);
    ASSERT_GT(truncated_at, 0);
    ASSERT_GT(commit_at, 0);
    Sweep(job, kind, [&](long nth, const ToolResult& r) -> std::string {
      if (r.status != 128 + SIGKILL) return "not killed: " + StatusAndOutput(r);
      ToolResult clean = RunClean();
      if (clean.status != 1 || clean.out != job.result.out) {
        return "clean run: status " + std::to_string(clean.status);
      }
      const bool committed = nth > commit_at;
      std::string shape;
      std::string problem;
      for (int n = 0; n < kMsnCount; ++n) {
        const std::string now = Shape(Reports()[n], initial_[n], job.blocks[n]);
        if (n == 0) shape = now;
        if (now != shape)
          problem += "reports 0 and " + std::to_string(n) + " differ; ";
      }
      const std::string expected =
          committed ? "initial + block + block" : "initial + block";
      if (shape != expected) {
        problem += "reports are " + shape + ", not " + expected + "; ";
      }
      if (JournalLeft()) problem += "journal left; ";
      return problem;
    });
  }
}

// A stop signal at the N-th call, for every N: before the commit the run is
// taken back whole and ends by the signal; from the commit on it no longer
// stops the run, which completes.  So a run never ends by a signal with its
// blocks kept.
TEST_F(FaultInjectionTest, StopSignalAtEveryCall) {
  for (const bool one_core : {false, true}) {
    SCOPED_TRACE(one_core ? "one core" : "every core");
    one_core_ = one_core;
    const Job job = Baseline();
    ASSERT_FALSE(HasFailure());
    // The commit begins with the sync of the directory for the report it made
    // (report 2), just before it empties the journal.
    long commit_at = FindCall(job, "ftruncate out/.logfile.journal");
    ASSERT_GT(commit_at, 1);
    if (job.trace[commit_at - 2] == "fsync out") --commit_at;
    Sweep(job, "sigterm", [&](long nth, const ToolResult& r) -> std::string {
      const int expected = nth < commit_at ? 128 + SIGTERM : 1;
      if (r.status != expected) return StatusAndOutput(r);
      return CheckAllOrNothing(job, r);
    });
  }
}

// The log cut to half its length while it is read: the fault report, and no
// report touched.  The log is cut at its first read, before its later parts
// are read, on every core and on one, a large log and a small one.
TEST_F(FaultInjectionTest, LogCutWhileReadIsAFault) {
  const std::string small_log =
      log_.substr(0, log_.rfind('\n', size_t{1} << 20) + 1);
  struct Case {
    const std::string* log;
    bool one_core;
    const char* call;
  } const cases[] = {{&log_, false, "pread log"},
                     {&log_, true, "pread log"},
                     {&small_log, false, "pread log"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.one_core ? ", one core" : ""));
    one_core_ = c.one_core;
    WriteFileBytes(tmp_.File("log"), *c.log);
    ResetReports();
    const std::string trace_file = tmp_.File("trace");
    Job job;
    job.result = Run({"ZUDUVORA_FI_TRACE_FILE=" + trace_file});
    ASSERT_EQ(job.result.status, 1);
    std::istringstream trace(ReadFileBytes(trace_file));
    for (std::string line; std::getline(trace, line);) {
      const size_t dir = line.find(tmp_.path() + "/");
      if (dir != std::string::npos) line.erase(dir, tmp_.path().size() + 1);
      job.trace.push_back(line);
    }
    job.calls = static_cast<long>(job.trace.size());
    const long cut_at = FindCall(job, c.call);
    ASSERT_NE(cut_at, 0);
    ResetReports();
    ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(cut_at),
                        "ZUDUVORA_FI_KIND=shrink"});
    EXPECT_EQ(r.status, 2) << Tail(r.out);
    EXPECT_TRUE(Matches(MatchesRegex(kInOutFault))(r.out)) << Tail(r.out);
    EXPECT_EQ(CheckAllOrNothing(job, r), "");
    EXPECT_FALSE(JournalLeft());
  }
  WriteFileBytes(tmp_.File("log"), log_);
}

// The log grown by a quarter after its size was taken, at its first read:
// the last part reads on, and the calls that lie beyond the size are in
// the reports all the same, as a run on the grown log gives them.
TEST_F(FaultInjectionTest, LogGrownWhileReadKeepsTheNewCalls) {
  for (const bool one_core : {false, true}) {
    one_core_ = one_core;
    const Job job = Baseline();
    ASSERT_FALSE(HasFailure());
    const long read_at = FindCall(job, "pread log");
    ASSERT_NE(read_at, 0);
    ResetReports();
    const ToolResult r =
        Run({"ZUDUVORA_FI_NTH=" + std::to_string(read_at),
             "ZUDUVORA_FI_KIND=grow", "ZUDUVORA_FI_CUT=" + tmp_.File("log")});
    EXPECT_EQ(r.status, 1) << Tail(r.out);
    const std::vector<std::string> grown_run = Reports();
    ASSERT_GT(ReadFileBytes(tmp_.File("log")).size(), log_.size());
    ResetReports();
    ASSERT_EQ(RunClean().status, 1);
    EXPECT_TRUE(Reports() == grown_run) << "the calls grown in are missing";
    EXPECT_GT(grown_run[0].size(), initial_[0].size() + job.blocks[0].size());
    WriteFileBytes(tmp_.File("log"), log_);
  }
}

// The log cut to half its length at any moment from its first read on,
// while it is read or while the reports are written: the run ends in the
// fault report having changed nothing, or, cut once every part was read,
// is complete.  (Cut before, it is a shorter log.)
TEST_F(FaultInjectionTest, LogCutAtEveryCall) {
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  SweepLogChange(job, "shrink", "pread log", log_);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InterruptionTest,
                         ::testing::Values("crash", "powerloss",
                                           "powerloss-large"),
                         KindName);

// Each allocation from the title on fails in turn.  The run completes, or
// ends in the out-of-memory fault report without having touched a report.
// What the write phase takes is had before the first report is announced:
// the fault report follows what a run prints before it announces report 0,
// as when the calls were copied, never a "Schreibe MSN-Nummer" line.
TEST_F(FaultInjectionTest, EveryAllocationFailsInTurn) {
#if ZUDUVORA_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocator cannot be interposed";
#endif
#if ZUDUVORA_COVERED
  GTEST_SKIP() << "writing the coverage counters allocates too";
#endif
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(job.allocations, 0);
  const size_t announced = job.result.out.find("Schreibe MSN-Nummer: 0");
  ASSERT_NE(announced, std::string::npos);
  const std::string before_announcing = job.result.out.substr(0, announced);
  long faults = 0;
  Sweep(job, "nomem", [&](long, const ToolResult& r) -> std::string {
    if (r.status == 1 && r.out == job.result.out) {
      return CheckReports(job, {kOneBlock, kOneBlock, kOneBlock});
    }
    if (r.status == 2 && Matches(MatchesRegex(kMemoryFault))(r.out)) {
      ++faults;
      std::string problem = CheckAllOrNothing(job, r);
      if (JournalLeft()) problem += "journal left; ";
      if (!before_announcing.starts_with(
              r.out.substr(0, r.out.find("Exception occured: ")))) {
        problem += "announced before the fault report; ";
      }
      return problem;
    }
    return StatusAndOutput(r);
  });
  EXPECT_GT(faults, 0);
}

// Runs `program` on `dir` with the library loaded and `env` added; returns
// its exit status, 128 + n when signal n ended it.
int RunProbe(const std::string& program, const std::string& dir,
             std::vector<std::string> env) {
  test::RunOptions options;
  options.program = program;
  options.env = std::move(env);
  options.env.push_back(std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB);
  return RunTool({dir}, options).status;
}

// The library itself: a power loss keeps what was synced and nothing else.
// The probe does a fixed sequence of creates, writes, syncs, unlinks and a
// rename; its last call is where the power goes, or the process is killed.
TEST(FaultLibraryTest, PowerLossKeepsOnlyWhatWasSynced) {
  ScopedTempDir tmp;
  using Bytes = std::optional<std::string>;  // nullopt: no file
  const std::string x(70000, 'x');
  struct Case {
    const char* path;
    Bytes before;
    Bytes whole;       // after a run to the end, or a kill at its end
    Bytes lost;        // after losing power at its end
    Bytes lost_large;  // the same, large files written back
  } const cases[] = {
      {"a/new", {}, "new", {}, {}},
      {"a/grown", "old", "oldmore", "old", "old"},
      {"a/synced", "old", "old+1+2", "old+1", "old+1"},
      {"a/large", "old", "old" + x, "old", "old" + x},
      {"a/rewritten", "before", "other", "before", "before"},
      {"a/gone", "keep", {}, "keep", "keep"},
      {"a/tmp", {}, {}, {}, {}},
      {"a/over", "before", "after", "before", "before"},
      {"b/new", {}, "new", "new", "new"},
      {"b/unsynced", {}, "data", "", ""},
      {"b/gone", "x", {}, {}, {}},
      {"b/late", {}, "late", {}, {}},
  };
  auto run_probe = [&](const std::string& dir, std::vector<std::string> env) {
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    for (const Case& c : cases) {
      if (c.before) WriteFileBytes(dir + "/" + c.path, *c.before);
    }
    return RunProbe(ZUDUVORA_POWER_LOSS_PROBE, dir, std::move(env));
  };
  auto content = [](const std::string& path) -> Bytes {
    if (!FileExists(path)) return std::nullopt;
    return ReadFileBytes(path);
  };

  const std::string count_file = tmp.File("count");
  ASSERT_EQ(
      run_probe(tmp.File("whole"), {"ZUDUVORA_FI_COUNT_FILE=" + count_file}),
      0);
  const long calls = std::stol(ReadFileBytes(count_file));
  ASSERT_GT(calls, 20);
  for (const char* kind : {"crash", "powerloss", "powerloss-large"}) {
    ASSERT_EQ(
        run_probe(tmp.File(kind), {"ZUDUVORA_FI_NTH=" + std::to_string(calls),
                                   std::string("ZUDUVORA_FI_KIND=") + kind}),
        128 + SIGKILL);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content(tmp.File("whole/") + c.path), c.whole);
    EXPECT_EQ(content(tmp.File("crash/") + c.path), c.whole);
    EXPECT_EQ(content(tmp.File("powerloss/") + c.path), c.lost);
    EXPECT_EQ(content(tmp.File("powerloss-large/") + c.path), c.lost_large);
  }
}

// The tool reads, and may write, on several threads: the library's counts
// and its model of what is durable must hold for calls from many threads at
// once.  The probe's threads write one file, each its own record, and sync
// it; a power loss at its last call must keep every record.
TEST(FaultLibraryTest, CallsOfManyThreadsAreCountedAndTracked) {
  ScopedTempDir tmp;
  const std::string tracked = "ZUDUVORA_FI_KIND=powerloss";
  std::string expected;
  for (int t = 0; t < 8; ++t) {
    char record[17];
    std::snprintf(record, sizeof(record), "%03d %011d\n", t, 299);
    expected += record;
  }
  std::vector<long> counts;
  for (const char* run : {"first", "second"}) {
    const std::string dir = tmp.File(run);
    std::filesystem::create_directories(dir);
    const std::string count_file = tmp.File(std::string(run) + ".count");
    // Tracked as for a power loss that never comes.
    ASSERT_EQ(RunProbe(ZUDUVORA_THREAD_PROBE, dir,
                       {"ZUDUVORA_FI_COUNT_FILE=" + count_file, tracked,
                        "ZUDUVORA_FI_NTH=1000000000"}),
              0)
        << run;
    EXPECT_EQ(ReadFileBytes(dir + "/shared"), expected) << run;
    counts.push_back(std::stol(ReadFileBytes(count_file)));
  }
  // Four calls a round, the same in every run.
  EXPECT_GE(counts[0], 8 * 300 * 4);
  EXPECT_EQ(counts[0], counts[1]);

  const std::string dir = tmp.File("lost");
  std::filesystem::create_directories(dir);
  ASSERT_EQ(RunProbe(ZUDUVORA_THREAD_PROBE, dir,
                     {tracked, "ZUDUVORA_FI_NTH=" + std::to_string(counts[0])}),
            128 + SIGKILL);
  EXPECT_EQ(ReadFileBytes(dir + "/shared"), expected);
}

}  // namespace
}  // namespace zuduvora
