// Makes every I/O call and every allocation of a complete job misbehave in
// turn: fail in every way, fail together with the roll-back after it, kill
// the process, lose power, send a stop signal.  Checks that the tool always
// ends in one of its own forms, that a run appends to every report or to
// none, and that the run after an interrupted one finds that rule kept.

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "expected_output.h"
#include "held_lock.h"
#include "platform/file.h"
#include "report/interrupted_run.h"
#include "report/journal.h"
#include "report/report_rows.h"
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
// The cause of a run whose log changed while it was read.
const char kChangedCause[] =
    "zuduvora: log: das Protokoll wurde waehrend des Lesens geaendert; bitte "
    "den Lauf wiederholen\n";
const char kMemoryFault[] =
    ".*\r\nException occured: Out of memory \\(EOutOfMemory\\) at "
    "\\$[0-9A-F]{8}\r\nProgram is terminated\\.\r\n";

// The last line on standard error of a run that ended before its commit.
const char kUnchangedLine[] = "zuduvora: kein Bericht wurde veraendert.\n";
const char kJournalKeptLine[] =
    "zuduvora: das Journal bleibt; der naechste Lauf nimmt zurueck, was es "
    "verzeichnet.\n";
const char kNotRolledBackLine[] =
    "zuduvora: nicht alles wurde zurueckgenommen; ein Bericht kann einen "
    "Block dieses Laufs behalten.\n";

// The cause line of a fault at `call` ("<name> <file>") that failed with
// `error`: the file as the tool names it (a directory with its '/'), and
// the system's text.
std::string CauseLine(const std::string& call, int error) {
  std::string file = call.substr(call.find(' ') + 1);
  if (file == "out" || file == "out/.") file = "out/";
  return "zuduvora: " + file + ": " + std::strerror(error) + "\n";
}

// The line of report n of "out" cut back from `before` to `after` bytes in
// an interrupted run's roll-back.
std::string CutBackLine(int n, size_t before, size_t after) {
  return "zuduvora: out/logfile." + std::to_string(n) +
         ": Block eines abgebrochenen Laufs zurueckgenommen (" +
         std::to_string(before - after) + " Bytes abgeschnitten).\n";
}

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
      if (n == second_name_) {
        ASSERT_EQ(::symlink("logfile.0", ReportPath(n).c_str()), 0);
      } else if (!initial_[n].empty()) {
        WriteFileBytes(ReportPath(n), initial_[n]);
      }
    }
    // A dead run's torn blocks, in report 0 and in report 2, which it made.
    if (stale_) {
      test::PlantInterruptedRun(tmp_.File("out/"), "",
                                {{0, initial_[0], "dead run's block", 4096},
                                 {2, std::nullopt, "dead", 4096}});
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

  // What standard error says of the log's calls above the count once the
  // log is read.
  std::string LeftOut() const {
    return test::LeftOutLine(ReadFileBytes(tmp_.File("log")), kMsnCount);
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

  // The calls traced into `file`, one per line, the test's directory left
  // out of their paths.
  std::vector<std::string> ReadTrace(const std::string& file) const {
    std::vector<std::string> calls;
    std::istringstream trace(ReadFileBytes(file));
    const std::string dir = tmp_.path() + "/";
    for (std::string line; std::getline(trace, line);) {
      for (size_t at; (at = line.find(dir)) != std::string::npos;) {
        line.erase(at, dir.size());
      }
      calls.push_back(line);
    }
    return calls;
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
    if (!short_log_) {
      EXPECT_GT(job.blocks[0].size(), 4 * platform::kWriteBytes);
      EXPECT_GT(job.blocks[1].size(), 2 * platform::kWriteBytes);
    }
    std::istringstream counts(ReadFileBytes(count_file));
    counts >> job.calls >> job.allocations;
    job.trace = ReadTrace(trace_file);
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

  // Writes `log` to the log, its times set far back, so that a change made
  // within the file system's clock tick after it was written still moves
  // them.
  void WriteLog(const std::string& log) {
    WriteFileBytes(tmp_.File("log"), log);
    const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp_.File("log").c_str(), old, 0), 0);
  }

  bool JournalLeft() const {
    return FileExists(tmp_.File("out/.logfile.journal"));
  }
  // On one core: the baseline job into `job`, and the call that can tear
  // report 0, its second write; a failure of the test where there is none
  // (check HasFailure()).
  long TearingCall(Job& job);
  // Report 0 torn by a full disk at call `nth`, and its roll-back failed
  // too: the journal stays.
  void TearReportZero(long nth) {
    ResetReports();
    const ToolResult r =
        Run({"ZUDUVORA_FI_NTH=" + std::to_string(nth),
             "ZUDUVORA_FI_KIND=enospc", "ZUDUVORA_FI_THEN=ftruncate"});
    ASSERT_EQ(r.status, 2) << Tail(r.out);
  }
  // The calls, name and file each, of a clean run from the state at hand.
  std::vector<std::string> TraceOfACleanRun() {
    const std::string trace_file = tmp_.File("clean-run-trace");
    EXPECT_EQ(Run({"ZUDUVORA_FI_TRACE_FILE=" + trace_file}).status, 1);
    return ReadTrace(trace_file);
  }
  // An empty journal is one of a run that committed, or that rolled itself
  // back, and could not remove the name: it says nothing.
  bool JournalEmpty() const {
    return ReadFileBytes(tmp_.File("out/.logfile.journal")).empty();
  }

  // The rule for a run that ended with `r`: complete, every report has its
  // block; else every report is as it was and no journal is left, unless
  // taking the run back failed (a fault), which leaves the journal for the
  // next run.  Returns what is wrong, and in `*rolled_back_later` whether the
  // next run has to roll the run back.
  std::string CheckAllOrNothing(const Job& job, const ToolResult& r,
                                bool* rolled_back_later = nullptr) {
    const bool complete = r.status == 1 && r.out == job.result.out;
    const bool journal = JournalLeft() && !JournalEmpty();
    if (rolled_back_later != nullptr) *rolled_back_later = journal && !complete;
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

  // For a run that ended before its commit: the last line on standard error
  // says what the run left, and it is what the directory holds.  "No report
  // changed" only where every report is as it was before the job (an
  // interrupted run's blocks rolled back) and no journal with entries is
  // left; "the journal stays" only where one is.
  std::string CheckWhatIsLeft(const ToolResult& r) {
    const bool journal = JournalLeft() && !JournalEmpty();
    bool unchanged = true;
    for (int n = 0; n < kReportNames; ++n) {
      const std::string path = ReportPath(n);
      const std::string initial = n < kMsnCount ? initial_[n] : "";
      if (initial.empty() ? FileExists(path) : ReadFileBytes(path) != initial) {
        unchanged = false;
      }
    }
    if (r.err.ends_with(kUnchangedLine)) {
      return unchanged && !journal ? "" : "claims no report changed; ";
    }
    if (r.err.ends_with(kJournalKeptLine)) {
      return journal ? "" : "claims a journal left; ";
    }
    if (r.err.ends_with(kNotRolledBackLine)) {
      return !journal && !unchanged ? "" : "claims a report not rolled back; ";
    }
    return "standard error ends in \"" + Tail(r.err) + "\"; ";
  }

  // For a run that found a dead run's journal (stale_) and ended before its
  // commit: the dead run and its journal are still there, or it is rolled
  // back and so is this run, every report as it was; standard error ends in
  // what is true, a stop signal's line alone only while something is left.
  std::string CheckStaleEnding(const Job& job, const ToolResult& r) {
    const bool journal = JournalLeft() && !JournalEmpty();
    std::string problem =
        journal ? "" : CheckReports(job, {{"initial"}, {"initial"}, {"initial"}});
    if (r.status == 2 || r.status == 5 || r.err.ends_with(kUnchangedLine)) {
      problem += CheckWhatIsLeft(r);
    } else if (!journal && problem.empty()) {
      problem += "nothing left, and not said; ";
    }
    return problem;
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
    WriteLog(log);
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
        problem = CheckAllOrNothing(job, r) + CheckWhatIsLeft(r);
        // The cause names the log, changed while it was read.
        if (!r.err.starts_with(kChangedCause)) {
          problem += "standard error \"" + r.err + "\"; ";
        }
      } else if (r.status == 1) {
        problem = CheckAllOrNothing(job, r);
      } else {
        problem = StatusAndOutput(r);
      }
      if (JournalLeft()) problem += "journal left; ";
      failures.Add(
          "at call " + std::to_string(nth) + " (" + job.trace[nth - 1] + ")",
          problem);
      WriteLog(log);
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
  bool stale_ = false;      // each run finds a dead run's journal
  int second_name_ = -1;    // a report that is a link to report 0
  bool short_log_ = false;  // the test's log gives blocks of a few rows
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

// The number of the `occurrence`-th call `call` in `trace` after call
// `after`, or of the last one for kLast; 0 when there is none.
constexpr int kLast = 0;
long FindCall(const std::vector<std::string>& trace, std::string_view call,
              int occurrence = 1, long after = 0) {
  long found = 0;
  for (long nth = after + 1; nth <= static_cast<long>(trace.size()); ++nth) {
    if (trace[nth - 1] != call) continue;
    found = nth;
    if (--occurrence == 0) return nth;
  }
  return occurrence < 0 ? found : 0;
}
long FindCall(const Job& job, std::string_view call, int occurrence = 1,
              long after = 0) {
  return FindCall(job.trace, call, occurrence, after);
}

long FaultInjectionTest::TearingCall(Job& job) {
  one_core_ = true;
  job = Baseline();
  const long second_write = FindCall(job, "writev out/logfile.0", 2);
  EXPECT_NE(second_write, 0) << "report 0 is written only once";
  return second_write;
}

// The error number a failing call of `kind` gets.
int ErrorOf(const std::string& kind) {
  if (kind == "eio") return EIO;
  if (kind == "eacces") return EACCES;
  if (kind == "enoent") return ENOENT;
  if (kind == "enomem") return ENOMEM;
  if (kind == "enolck") return ENOLCK;
  EXPECT_TRUE(kind == "enospc" || kind == "full") << kind;
  return ENOSPC;
}

class FailingCallTest : public FaultInjectionTest,
                        public ::testing::WithParamInterface<const char*> {};

// Every call of the job fails in turn, in one way per test.  The run ends
// in one of its own forms, appending to every report or to none; where its
// roll-back failed, the next run finishes it.  Then the same for every call
// of a run that finds an interrupted run to roll back: a run killed in
// report 2's last write (report 2 made by it), reports 0 and 1 whole.  The
// run rolls it back and completes, or ends in one of its own forms having
// appended nothing and, unless the roll-back is done, keeping the journal;
// a clean run after it completes.  No failed call is taken for "nothing to
// roll back".
TEST_P(FailingCallTest, EveryCallFailsInTurn) {
  const std::string kind = GetParam();
  const bool harmless = kind == "short" || kind == "eintr";
  // With the reports written side by side, and one after the other on one
  // core: both ways keep the rule.
  for (const bool one_core : {false, true}) {
    SCOPED_TRACE(one_core ? "one core" : "every core");
    one_core_ = one_core;
    const Job job = Baseline();
    ASSERT_FALSE(HasFailure());
    Sweep(job, kind, [&](long nth, const ToolResult& r) -> std::string {
      // Retried: the run is as if nothing happened.
      if (harmless && (r.status != 1 || r.out != job.result.out)) {
        return StatusAndOutput(r);
      }
      if (!EndsInOwnForm(r, job.result.out)) return StatusAndOutput(r);
      bool rolled_back_later = false;
      std::string problem = CheckAllOrNothing(job, r, &rolled_back_later);
      // An empty journal may stay only where removing its name is what
      // failed, or a look at it under its lock (its name may no longer be
      // this run's to remove); a run refused or rolled back leaves no hidden
      // file.
      const std::string& call = job.trace[nth - 1];
      const bool tidying =
          call == "unlinkat out/.logfile.journal" ||
          (call == "statx out/.logfile.journal" &&
           nth > FindCall(job, "flock out/.logfile.journal"));
      if (problem.empty() && JournalLeft() && JournalEmpty() && !tidying) {
        problem = "an empty journal left";
      }
      // A run that ended before its commit says why, and what it left.
      if (problem.empty() && (r.status == 2 || r.status == 5)) {
        problem = CheckWhatIsLeft(r);
      }
      if (problem.empty() && r.status == 2) {
        // The failed call's file and its error.  Where the disk filled up,
        // whichever write met it; on every core, whichever call came N-th.
        const std::string cause =
            kind == "full" || !one_core
                ? ": " + std::string(std::strerror(ErrorOf(kind))) + "\n"
                : CauseLine(call, ErrorOf(kind));
        if (r.err.find(cause) == std::string::npos) {
          problem = "no cause \"" + cause + "\" in \"" + r.err + "\"";
        }
      }
      if (problem.empty() && rolled_back_later) {
        problem = CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock});
      }
      return problem;
    });
  }

  SCOPED_TRACE("the roll-back of an interrupted run");
  const Job job = Baseline();  // on one core, the calls in a fixed order
  ASSERT_FALSE(HasFailure());
  const long killed_at = FindCall(job, "writev out/logfile.2", kLast);
  ASSERT_GT(killed_at, FindCall(job, "writev out/logfile.2"));
  ASSERT_GT(killed_at, FindCall(job, "fsync out/logfile.0"));
  ASSERT_GT(killed_at, FindCall(job, "fsync out/logfile.1"));
  // "" once the interrupted run is there, its journal with it.
  auto interrupt = [&]() -> std::string {
    ResetReports();
    const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(killed_at),
                              "ZUDUVORA_FI_KIND=crash"});
    if (r.status != 128 + SIGKILL) return "not killed: " + StatusAndOutput(r);
    const std::string torn = Shape(Reports()[2], initial_[2], job.blocks[2]);
    if (!Matches(MatchesRegex("initial \\+ [0-9]+ stray bytes"))(torn) ||
        JournalEmpty()) {
      return "not interrupted as planned: report 2 is " + torn + "; ";
    }
    return CheckReports(job, {kOneBlock, kOneBlock, {torn}});
  };
  ASSERT_EQ(interrupt(), "");
  const std::string trace_file = tmp_.File("roll-back-trace");
  ASSERT_EQ(Run({"ZUDUVORA_FI_TRACE_FILE=" + trace_file}).status, 1);
  ASSERT_EQ(CheckReports(job, {kOneBlock, kOneBlock, kOneBlock}), "");
  const std::vector<std::string> trace = ReadTrace(trace_file);
  // Up to the end of the roll-back: the journal found emptied and synced.
  long rolled_back = 0;
  for (long nth = 1; nth <= static_cast<long>(trace.size()); ++nth) {
    if (trace[nth - 1] == "ftruncate out/.logfile.journal") {
      rolled_back = nth + 1;
      break;
    }
  }
  ASSERT_GT(rolled_back, 0);
  Failures failures;
  for (long nth = 1; nth <= rolled_back; ++nth) {
    std::string problem = interrupt();
    const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(nth),
                              "ZUDUVORA_FI_KIND=" + kind});
    const bool complete = r.status == 1 && r.out == job.result.out;
    if (harmless && !complete) problem += StatusAndOutput(r);
    if (!EndsInOwnForm(r, job.result.out)) problem += StatusAndOutput(r);
    // A journal with entries that cannot be locked refuses the run.
    if (kind == "enolck" && trace[nth - 1] == "flock out/.logfile.journal" &&
        r.status != 5) {
      problem += "an unlockable journal passed over: " + StatusAndOutput(r);
    }
    const bool journal = JournalLeft() && !JournalEmpty();
    if (complete) {
      problem += CheckReports(job, {kOneBlock, kOneBlock, kOneBlock});
      if (journal) problem += "complete, with a journal left";
    } else {
      if (!journal) {
        problem += CheckReports(job, {{"initial"}, {"initial"}, {"initial"}});
      }
      // What is left is said as it is: the interrupted run's journal too.
      // An emptied journal whose sync failed may come back whole: said to
      // stay.
      if ((r.status == 2 || r.status == 5) &&
          !(trace[nth - 1] == "fsync out/.logfile.journal" &&
            r.err.ends_with(kJournalKeptLine))) {
        problem += CheckWhatIsLeft(r);
      }
      if (problem.empty()) {
        problem = CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock});
      }
    }
    failures.Add(kind + " at call " + std::to_string(nth) + " (" +
                     trace[nth - 1] + ")",
                 problem);
  }
  EXPECT_TRUE(failures.empty()) << failures.Summary(rolled_back);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailingCallTest,
                         ::testing::Values("eio", "enospc", "eacces", "enoent",
                                           "enomem", "enolck", "full", "short",
                                           "eintr"),
                         KindName);

// A log below 2 MiB: a run killed in report 0's last write is rolled back
// by the next run too, which finds the start of report 0's block (its
// heading and the batches made before the journal was written) where the
// killed run wrote it.
TEST_F(FaultInjectionTest, SmallLogsInterruptedRunIsRolledBack) {
  one_core_ = true;
  const std::string small_log =
      log_.substr(0, log_.rfind('\n', (size_t{2} << 20) - 2) + 1);
  WriteFileBytes(tmp_.File("log"), small_log);
  ResetReports();
  Job job;
  job.result = Run({"ZUDUVORA_FI_TRACE_FILE=" + tmp_.File("small-trace")});
  ASSERT_EQ(job.result.status, 1);
  job.trace = ReadTrace(tmp_.File("small-trace"));
  job.calls = static_cast<long>(job.trace.size());
  for (int n = 0; n < kMsnCount; ++n) {
    job.blocks.push_back(Reports()[n].substr(initial_[n].size()));
  }
  const long last_write = FindCall(job, "writev out/logfile.0", kLast);
  ASSERT_GT(last_write, FindCall(job, "writev out/logfile.0"));
  ResetReports();
  const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(last_write),
                            "ZUDUVORA_FI_KIND=crash"});
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_NE(CheckReports(job, {{"initial"}, kOneBlock, kOneBlock}), "")
      << "report 0 is not torn";
  EXPECT_EQ(CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock}), "");
}

// The journal keeps the first bytes of each block as the run writes them,
// its calls with its heading: a report restored since the interrupted run
// and given another block, with the same heading at the recorded length,
// is left as it is.
TEST_F(FaultInjectionTest, AnotherBlockAtTheRecordedLengthIsKept) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  ResetReports();
  const ToolResult killed =
      Run({"ZUDUVORA_FI_NTH=" +
               std::to_string(FindCall(job, "writev out/logfile.0")),
           "ZUDUVORA_FI_KIND=crash"});
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  ASSERT_TRUE(JournalLeft() && !JournalEmpty());
  const std::string other = initial_[0] + job.blocks[1];
  WriteFileBytes(ReportPath(0), other);
  ASSERT_EQ(Run({}).status, 1);
  EXPECT_TRUE(Reports()[0] == other + job.blocks[0])
      << Shape(Reports()[0], initial_[0], job.blocks[0]);
}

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
      // rolled back, report 0 with it.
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

// A fault says on standard error what failed, the file as the file system
// got it and the system's reason, and then what is left of the reports: a
// disk that fills up while report 1 is written, a log that cannot be read,
// a directory that cannot be synced; and a roll-back that fails too, which
// leaves the journal for the next run.
TEST_F(FaultInjectionTest, FaultSaysWhatFailedAndWhatIsLeft) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  const std::string enospc = std::strerror(ENOSPC);
  const std::string eio = std::strerror(EIO);
  struct Case {
    long nth;
    const char* kind;
    const char* then;  // the call that fails after it, if any
    std::string err;
  } const cases[] = {
      {FindCall(job, "writev out/logfile.1", 2), "full", "",
       LeftOut() + "zuduvora: out/logfile.1: " + enospc + "\n" +
           kUnchangedLine},
      {FindCall(job, "pread log"), "eio", "",
       "zuduvora: log: " + eio + "\n" + kUnchangedLine},
      {FindCall(job, "fsync out"), "eio", "",
       LeftOut() + "zuduvora: out/: " + eio + "\n" + kUnchangedLine},
      {FindCall(job, "writev out/logfile.0", 2), "enospc", "ftruncate",
       LeftOut() + "zuduvora: out/logfile.0: " + enospc + "\n" +
           kJournalKeptLine},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.nth, 0);
    SCOPED_TRACE(std::string(c.kind) + " at " + job.trace[c.nth - 1]);
    ResetReports();
    std::vector<std::string> env = {"ZUDUVORA_FI_NTH=" + std::to_string(c.nth),
                                    std::string("ZUDUVORA_FI_KIND=") + c.kind};
    if (*c.then != '\0')
      env.push_back(std::string("ZUDUVORA_FI_THEN=") + c.then);
    const ToolResult r = Run(env);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Matches(MatchesRegex(kInOutFault))(r.out)) << Tail(r.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(CheckWhatIsLeft(r), "");
  }
}

// A run refused at a report it may not open rolls back what it began; where
// that fails (the report it made cannot be removed), the refusal is a fault,
// and the journal stays for the next run to remove it.
TEST_F(FaultInjectionTest, RefusedRunsFailedRollBackIsAFault) {
  one_core_ = true;
  ResetReports();
  // Report 0 is made by the run; report 2's name is a directory: the run is
  // refused there.
  std::filesystem::remove(ReportPath(0));
  std::filesystem::remove(ReportPath(2));
  ASSERT_EQ(::mkdir(ReportPath(2).c_str(), 0777), 0);
  const std::string trace_file = tmp_.File("refused-trace");
  const ToolResult refused = Run({"ZUDUVORA_FI_TRACE_FILE=" + trace_file});
  ASSERT_EQ(refused.status, 5) << Tail(refused.out);
  const std::vector<std::string> trace = ReadTrace(trace_file);
  const long removal = FindCall(trace, "unlinkat out/logfile.0");
  ASSERT_NE(removal, 0);
  const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(removal),
                            "ZUDUVORA_FI_KIND=eio"});
  EXPECT_EQ(r.status, 2) << Tail(r.out);
  EXPECT_TRUE(Matches(MatchesRegex(kInOutFault))(r.out)) << Tail(r.out);
  EXPECT_THAT(r.err, ::testing::EndsWith(kJournalKeptLine));
  EXPECT_EQ(CheckWhatIsLeft(r), "");
  EXPECT_TRUE(JournalLeft() && !JournalEmpty());
  EXPECT_EQ(Reports()[1], initial_[1]);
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
// from a dead one's: the run goes on without one, and leaves none of its
// own.  A report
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
  // An empty journal (one whose name a commit could not remove) says
  // nothing: the run goes on beside it, and leaves it.  (One with entries
  // refuses the run: see EveryCallFailsInTurn/enolck.)
  auto empty_journal = [&] {
    ResetReports();
    WriteFileBytes(tmp_.File("out/.logfile.journal"), "");
  };
  empty_journal();
  const std::string trace_file = tmp_.File("empty-journal-trace");
  ASSERT_EQ(Run({"ZUDUVORA_FI_TRACE_FILE=" + trace_file}).status, 1);
  const std::vector<std::string> trace = ReadTrace(trace_file);
  const long flock_at = FindCall(trace, "flock out/.logfile.journal");
  ASSERT_NE(flock_at, 0);
  empty_journal();
  ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(flock_at),
                      "ZUDUVORA_FI_KIND=enolck"});
  EXPECT_EQ(r.status, 1) << Tail(r.out);
  EXPECT_EQ(CheckReports(job, {kOneBlock, kOneBlock, kOneBlock}), "");
  EXPECT_TRUE(JournalLeft() && JournalEmpty());
}

// The N-th write to a report fails (plainly, or after writing half of what it
// was given, as on a disk that fills up), and so does the roll-back after
// it: a cut-back, or the look at a report the run made before removing it.
// The run reports the fault and leaves its journal; the next run takes the
// failed run back before it appends, so each report holds one block.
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
  // A failed cut-back, and a failed look at the report the run made before
  // removing it (which would otherwise stay, block and all).
  const struct {
    const char* kind;
    const char* then;
  } cases[] = {{"enospc", "ftruncate"}, {"full", "ftruncate"},
               {"enospc", "statx"}};
  for (const auto& [kind, then] : cases) {
    for (const ReportWrite& w : writes) {
      const std::string name = std::string(kind) + " at call " +
                               std::to_string(w.nth) + " (" +
                               job.trace[w.nth - 1] + "), then " + then;
      ++runs;
      ResetReports();
      ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(w.nth),
                          std::string("ZUDUVORA_FI_KIND=") + kind,
                          std::string("ZUDUVORA_FI_THEN=") + then});
      if (r.status != 2 || !Matches(MatchesRegex(kInOutFault))(r.out)) {
        failures.Add(name, "status " + std::to_string(r.status) + ", output " +
                               Tail(r.out));
        continue;
      }
      // A write that wrote nothing leaves nothing to cut back.
      bool rolled_back_later = false;
      std::string problem = CheckAllOrNothing(job, r, &rolled_back_later);
      problem += CheckWhatIsLeft(r);
      const std::string cause = CauseLine(job.trace[w.nth - 1], ENOSPC);
      if (r.err.find(cause) == std::string::npos) {
        problem += "no cause \"" + cause + "\" in \"" + r.err + "\"";
      }
      if (problem.empty() && rolled_back_later) {
        ++left_for_the_next_run;
        problem = CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock});
      }
      failures.Add(name, problem);
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.Summary(runs);
  EXPECT_GT(left_for_the_next_run, runs / 2);
}

// A directory that may not take a journal (making one is refused, with
// EACCES or EPERM) still takes the reports: the run goes on without one.
TEST_F(FaultInjectionTest, DirectoryThatTakesNoJournalStillTakesTheReports) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  // The journal's name is looked up, then made.
  const long look_up = FindCall(job, "openat out/.logfile.journal");
  const long make = FindCall(job, "openat out/.logfile.journal", 2);
  ASSERT_NE(look_up, 0);
  ASSERT_NE(make, 0);
  struct Case {
    long nth;
    const char* kind;
    const char* then;  // the call that fails next (with EPERM), or ""
  } const cases[] = {{make, "eacces", ""}, {look_up, "enoent", "openat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " at call " + std::to_string(c.nth) +
                 (*c.then != '\0' ? ", then EPERM" : ""));
    ResetReports();
    const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(c.nth),
                              std::string("ZUDUVORA_FI_KIND=") + c.kind,
                              std::string("ZUDUVORA_FI_THEN=") + c.then});
    EXPECT_EQ(r.status, 1) << Tail(r.out);
    EXPECT_FALSE(JournalLeft());
    EXPECT_EQ(CheckReports(job, {kOneBlock, kOneBlock, kOneBlock}), "");
  }
}

// The journal the run has just made, whose first look fails, is removed
// again only under its lock and while its name still names it: where the
// lock cannot be had (another run may have opened the journal meanwhile) or
// the name cannot be looked at again, the empty journal stays, and the next
// run takes it.  The fault says which call failed, and that no report was
// changed only where the journal is gone, else that it stays.
TEST_F(FaultInjectionTest, JournalJustMadeIsRemovedOnlyUnderItsLock) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  // The journal's name is looked up, made, then the new file looked at,
  // and once it is locked its name.
  const long first_look = FindCall(job, "statx out/.logfile.journal");
  ASSERT_GT(first_look, FindCall(job, "openat out/.logfile.journal", 2));
  const long name_look = FindCall(job, "statx out/.logfile.journal", 2);
  ASSERT_GT(name_look, FindCall(job, "flock out/.logfile.journal"));
  struct Case {
    long look;         // the call that fails
    const char* then;  // the call that fails next (with EPERM), or ""
    bool left;         // the empty journal stays
  } const cases[] = {{first_look, "", false},
                     {first_look, "flock", true},
                     {first_look, "statx", true},
                     {name_look, "", false},
                     {name_look, "statx", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(job.trace[c.look - 1] + ", then " + c.then);
    const long look = c.look;
    ResetReports();
    const ToolResult r =
        Run({"ZUDUVORA_FI_NTH=" + std::to_string(look), "ZUDUVORA_FI_KIND=eio",
             std::string("ZUDUVORA_FI_THEN=") + c.then});
    EXPECT_EQ(r.status, 2) << Tail(r.out);
    EXPECT_TRUE(EndsInOwnForm(r, job.result.out)) << Tail(r.out);
    EXPECT_EQ(r.err, LeftOut() + CauseLine(job.trace[look - 1], EIO) +
                         (c.left ? kJournalKeptLine : kUnchangedLine));
    EXPECT_EQ(JournalLeft(), c.left);
    EXPECT_TRUE(!JournalLeft() || JournalEmpty());
    EXPECT_EQ(CheckReports(job, {{"initial"}, {"initial"}, {"initial"}}), "");
    EXPECT_EQ(CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock}), "");
    EXPECT_FALSE(JournalLeft());
  }
}

// What stands at the journal's name refuses the run, and stays, where it
// cannot be removed (a FIFO, a file too long for a journal) or cannot be
// told from an interrupted run's journal (a file too long for one on a file
// system without locks: its first bytes, all that is read, may look like an
// empty journal).  Nothing is written, and the next run removes it.
TEST_F(FaultInjectionTest, WhatStaysAtTheJournalsNameRefusesTheRun) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  const std::string journal = tmp_.File("out/.logfile.journal");
  std::string too_long;
  EncodeJournalHeader(too_long);
  too_long.resize(kMaxJournalBytes + 1, 'x');
  const std::string taken =
      "zuduvora: out/.logfile.journal: der Name des Journals ist von etwas "
      "anderem belegt\n";
  struct Case {
    bool fifo;         // else the file too long
    const char* call;  // the call that fails
    const char* kind;
    std::string cause;  // the cause line
    const char* left;   // the last line on standard error
  } const cases[] = {
      {true, "unlinkat out/.logfile.journal", "eio", taken, kUnchangedLine},
      {false, "unlinkat out/.logfile.journal", "eio", taken, kJournalKeptLine},
      {false, "flock out/.logfile.journal", "enolck",
       CauseLine("flock out/.logfile.journal", ENOLCK), kJournalKeptLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fifo ? "a FIFO" : "a file too long") + ", " +
                 c.call + " fails");
    auto plant = [&] {
      ResetReports();
      if (c.fifo) {
        ASSERT_EQ(::mkfifo(journal.c_str(), 0644), 0);
      } else {
        WriteFileBytes(journal, too_long);
      }
    };
    plant();
    const std::vector<std::string> trace = TraceOfACleanRun();
    const long failing = FindCall(trace, c.call);
    ASSERT_NE(failing, 0);
    plant();
    const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(failing),
                              std::string("ZUDUVORA_FI_KIND=") + c.kind});
    EXPECT_EQ(r.status, 5) << Tail(r.out);
    EXPECT_TRUE(EndsInOwnForm(r, job.result.out)) << Tail(r.out);
    EXPECT_EQ(r.err, LeftOut() + c.cause + c.left);
    EXPECT_EQ(CheckReports(job, {{"initial"}, {"initial"}, {"initial"}}), "");
    struct stat st;
    ASSERT_EQ(::lstat(journal.c_str(), &st), 0);
    if (c.fifo) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else {
      EXPECT_EQ(ReadFileBytes(journal), too_long);
    }
    EXPECT_EQ(CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock}), "");
    EXPECT_FALSE(JournalLeft());
  }
}

// Without a journal (the directory may not take one) a run whose report 0
// meets the file-size limit halfway is cut back all the same, and says that
// no report changed.  Where cutting it back fails too, the block stays, and
// standard error says so.
TEST_F(FaultInjectionTest, RollBackWithoutAJournalSaysWhatItLeft) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  // The journal's name is looked up, then made: that fails.
  const long make_journal = FindCall(job, "openat out/.logfile.journal", 2);
  ASSERT_NE(make_journal, 0);
  const uint64_t file_size = initial_[0].size() + job.blocks[0].size() / 2;
  for (const bool cut_back_fails : {false, true}) {
    SCOPED_TRACE(cut_back_fails ? "the cut-back fails" : "it is cut back");
    ResetReports();
    RunOptions options;
    options.cwd = tmp_.path();
    options.one_core = true;
    options.file_size = file_size;
    options.env = {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
                   "ZUDUVORA_FI_NTH=" + std::to_string(make_journal),
                   "ZUDUVORA_FI_KIND=eacces",
                   cut_back_fails ? "ZUDUVORA_FI_THEN=ftruncate"
                                  : "ZUDUVORA_FI_THEN="};
    const ToolResult r =
        RunTool({"log", "out", std::to_string(kMsnCount)}, options);
    EXPECT_EQ(r.status, 2) << Tail(r.out);
    EXPECT_FALSE(JournalLeft());
    EXPECT_THAT(r.err,
                ::testing::EndsWith(
                    "\nzuduvora: out/logfile.0: " +
                    std::string(std::strerror(EFBIG)) + "\n" +
                    (cut_back_fails ? kNotRolledBackLine : kUnchangedLine)));
    EXPECT_EQ(CheckWhatIsLeft(r), "");
    const std::string report_zero =
        cut_back_fails ? "initial + " +
                             std::to_string(file_size - initial_[0].size()) +
                             " stray bytes"
                       : "initial";
    EXPECT_EQ(CheckReports(job, {{report_zero}, {"initial"}, {"initial"}}),
              "");
  }
}

// Another user's journal of an interrupted run is rolled back and removed,
// and then the directory cannot be synced: the fault says that no report
// was changed, for every report is as the last committed run left it and
// no journal is left.
TEST_F(FaultInjectionTest, FaultAfterAnotherUsersJournalIsGone) {
  Job job;
  const long second_write = TearingCall(job);
  ASSERT_FALSE(HasFailure());
  // Report 0 torn, its roll-back failed; the journal, another user's, who
  // may write report 0.
  auto tear = [&] {
    TearReportZero(second_write);
    ASSERT_EQ(::chown(tmp_.File("out/.logfile.journal").c_str(), 4242, 4242),
              0);
    ASSERT_EQ(::chmod(ReportPath(0).c_str(), 0666), 0);
  };
  tear();
  const std::vector<std::string> trace = TraceOfACleanRun();
  long nth = 0;
  for (size_t removed = 0; removed < trace.size() && nth == 0; ++removed) {
    if (trace[removed] != "unlinkat out/.logfile.journal") continue;
    for (size_t k = removed + 1; k < trace.size(); ++k) {
      if (trace[k] == "fsync out") {
        nth = static_cast<long>(k) + 1;
        break;
      }
    }
  }
  ASSERT_NE(nth, 0);
  tear();
  const size_t torn = ReadFileBytes(ReportPath(0)).size();
  const ToolResult r =
      Run({"ZUDUVORA_FI_NTH=" + std::to_string(nth), "ZUDUVORA_FI_KIND=eio"});
  EXPECT_EQ(r.status, 2) << Tail(r.out);
  EXPECT_EQ(r.err, CutBackLine(0, torn, ReadFileBytes(ReportPath(0)).size()) +
                       LeftOut() + "zuduvora: out/: " +
                       std::string(std::strerror(EIO)) + "\n" +
                       kUnchangedLine);
  EXPECT_EQ(CheckWhatIsLeft(r), "");
}

// An interrupted run's journal that cannot be opened, looked at or read, a
// report that cannot be cut back, or one not found whose name cannot be looked
// at either, stops the run before it writes, and the journal stays: gone
// unread, the interrupted run's bytes would stay for good.  Once it can be, a
// run rolls the interrupted one back and appends.
TEST_F(FaultInjectionTest, JournalThatCannotBeRolledBackStopsTheRun) {
  Job job;
  const long second_write = TearingCall(job);
  ASSERT_FALSE(HasFailure());
  // Report 0 torn, its roll-back failed: the journal stays.
  auto tear = [&] {
    TearReportZero(second_write);
    ASSERT_TRUE(JournalLeft());
  };
  tear();
  const std::vector<std::string> roll_back_trace = TraceOfACleanRun();

  struct Failing {
    const char* call;
    const char* kind;
    const char* then;  // the call that fails next, or ""
  };
  for (const auto& [call, kind, then] : {
           Failing{"openat out/.logfile.journal", "eio", ""},
           Failing{"statx out/.logfile.journal", "eio", ""},
           Failing{"pread out/.logfile.journal", "eio", ""},
           Failing{"ftruncate out/logfile.0", "eio", ""},
           Failing{"openat out/logfile.0", "enoent", "statx"},
       }) {
    long nth = 0;
    for (size_t i = 0; i < roll_back_trace.size() && nth == 0; ++i) {
      const std::string& line = roll_back_trace[i];
      const std::string_view want(call);
      const size_t space = want.find(' ');
      if (line.starts_with(want.substr(0, space + 1)) &&
          line.ends_with(want.substr(space + 1))) {
        nth = static_cast<long>(i) + 1;
      }
    }
    SCOPED_TRACE(std::string(call) + " fails (" + kind + ")");
    ASSERT_NE(nth, 0);
    tear();
    ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(nth),
                        std::string("ZUDUVORA_FI_KIND=") + kind,
                        std::string("ZUDUVORA_FI_THEN=") + then});
    EXPECT_TRUE(r.status == 2 || r.status == 5) << Tail(r.out);
    EXPECT_TRUE(EndsInOwnForm(r, job.result.out)) << Tail(r.out);
    EXPECT_EQ(CheckWhatIsLeft(r), "");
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

// A report that cannot be locked (a file system without locks) is rolled
// back all the same under the journal's lock: the next run goes on.
TEST_F(FaultInjectionTest, ReportWithoutLocksIsRolledBackAllTheSame) {
  Job job;
  const long second_write = TearingCall(job);
  ASSERT_FALSE(HasFailure());
  TearReportZero(second_write);
  const std::vector<std::string> trace = TraceOfACleanRun();
  // The roll-back's lock on report 0 comes before the run's own.
  const long lock_at = FindCall(trace, "flock out/logfile.0");
  ASSERT_NE(lock_at, 0);
  TearReportZero(second_write);
  ASSERT_TRUE(JournalLeft());
  const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(lock_at),
                            "ZUDUVORA_FI_KIND=enolck"});
  EXPECT_EQ(r.status, 1) << Tail(r.out);
  EXPECT_EQ(CheckReports(job, {kOneBlock, kOneBlock, kOneBlock}), "");
  EXPECT_FALSE(JournalLeft());
}

// A write to report 0 fails, and then a call of the roll-back of the run's
// own changes: the look at a report it wrote, the sync of a report it cut
// back, the sync of the directory once a report it made is removed.  A
// power loss could keep what that call was to undo or put on disk, so the
// journal stays, standard error says so, and the next run finishes the
// roll-back.
TEST_F(FaultInjectionTest, FailedCallOfTheRollBackLeavesTheJournal) {
  struct Case {
    const char* name;
    const char* report_two;  // its bytes before the run; "" to be made by it
    int write;         // the failing write: the first or later to report 0
    const char* then;  // the roll-back's call that fails after it
  } const cases[] = {
      {"the look at a written report", "report 2\r\n", 2, "statx"},
      {"the sync of a cut-back", "", 2, "fsync"},
      {"the directory's sync after a removal", "", 1, "fsync"},
  };
  one_core_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    initial_[2] = c.report_two;
    const Job job = Baseline();
    ASSERT_FALSE(HasFailure());
    const long nth = FindCall(job, "writev out/logfile.0", c.write);
    ASSERT_NE(nth, 0);
    ResetReports();
    const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(nth),
                              "ZUDUVORA_FI_KIND=enospc",
                              std::string("ZUDUVORA_FI_THEN=") + c.then});
    EXPECT_EQ(r.status, 2) << Tail(r.out);
    EXPECT_TRUE(Matches(MatchesRegex(kInOutFault))(r.out)) << Tail(r.out);
    EXPECT_EQ(r.err, LeftOut() + CauseLine(job.trace[nth - 1], ENOSPC) +
                         kJournalKeptLine);
    EXPECT_TRUE(JournalLeft() && !JournalEmpty());
    EXPECT_EQ(CheckWhatIsLeft(r), "");
    EXPECT_EQ(CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock}), "");
  }
}

// With a drive as the output ("g:") the reports are in the current
// directory: a refusal of that directory, a fault of it and the warning
// that it takes no journal name it ".".
TEST_F(FaultInjectionTest, CurrentDirectoryIsNamedInARefusalAndAWarning) {
  RunOptions options;
  options.cwd = tmp_.path();
  options.one_core = true;
  const std::string trace_file = tmp_.File("trace");
  options.env = {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
                 "ZUDUVORA_FI_TRACE_FILE=" + trace_file};
  ASSERT_EQ(RunTool({"log", "g:", "1"}, options).status, 1);
  const std::vector<std::string> trace = ReadTrace(trace_file);
  struct Case {
    long nth;
    const char* kind;
    int status;
    std::string err;
  } const cases[] = {
      {FindCall(trace, "openat ."), "eacces", 5,
       "zuduvora: .: " + std::string(std::strerror(EACCES)) + "\n" +
           kUnchangedLine},
      {FindCall(trace, "flock .logfile.journal"), "enolck", 1,
       "zuduvora: .: kein Journal moeglich; ein Absturz kann einen Block "
       "halb geschrieben lassen.\n"},
      {FindCall(trace, "fsync " + tmp_.path()), "eio", 2,
       "zuduvora: .: " + std::string(std::strerror(EIO)) + "\n" +
           kUnchangedLine},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.nth, 0) << ::testing::PrintToString(trace);
    SCOPED_TRACE(std::string(c.kind) + " at " + trace[c.nth - 1]);
    std::filesystem::remove(tmp_.File("g:logfile.0"));
    options.env = {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
                   "ZUDUVORA_FI_NTH=" + std::to_string(c.nth),
                   std::string("ZUDUVORA_FI_KIND=") + c.kind};
    const ToolResult r = RunTool({"log", "g:", "1"}, options);
    EXPECT_EQ(r.status, c.status) << Tail(r.out);
    EXPECT_EQ(r.err, test::LeftOutLine(log_, 1) + c.err);
    EXPECT_EQ(FileExists(tmp_.File("g:logfile.0")), c.status == 1);
    EXPECT_FALSE(FileExists(tmp_.File(".logfile.journal")));
  }
}

// An interrupted run's report that this run may not open (it was moved
// aside, and a directory stands at its name) and whose name cannot be
// looked at either stops the run before it writes, and the journal stays.
// Once the report is back, a run rolls the interrupted one back and appends.
TEST_F(FaultInjectionTest, ReportNeitherOpenedNorLookedAtKeepsTheJournal) {
  Job job;
  const long second_write = TearingCall(job);
  ASSERT_FALSE(HasFailure());
  const std::string aside = tmp_.File("out/aside");
  auto tear = [&] {
    TearReportZero(second_write);
    ASSERT_EQ(::rename(ReportPath(0).c_str(), aside.c_str()), 0);
    ASSERT_EQ(::mkdir(ReportPath(0).c_str(), 0777), 0);
  };
  tear();
  const std::string trace_file = tmp_.File("aside-trace");
  ASSERT_EQ(Run({"ZUDUVORA_FI_TRACE_FILE=" + trace_file}).status, 5);
  const std::vector<std::string> trace = ReadTrace(trace_file);
  // The look at the name once the journal is read (the names are looked at
  // before, to tell the log from a report).
  const long read = FindCall(trace, "pread out/.logfile.journal");
  ASSERT_NE(read, 0);
  const long look = FindCall(trace, "statx out/logfile.0", 1, read);
  ASSERT_NE(look, 0);
  tear();
  const ToolResult r = Run(
      {"ZUDUVORA_FI_NTH=" + std::to_string(look), "ZUDUVORA_FI_KIND=eio"});
  EXPECT_EQ(r.status, 2) << Tail(r.out);
  EXPECT_TRUE(Matches(MatchesRegex(kInOutFault))(r.out)) << Tail(r.out);
  EXPECT_EQ(r.err, LeftOut() + "zuduvora: out/logfile.0: " +
                       std::string(std::strerror(EIO)) + "\n" +
                       kJournalKeptLine);
  EXPECT_TRUE(JournalLeft() && !JournalEmpty());
  ASSERT_EQ(::rmdir(ReportPath(0).c_str()), 0);
  ASSERT_EQ(::rename(aside.c_str(), ReportPath(0).c_str()), 0);
  EXPECT_EQ(CheckCleanRunAfter(job, {kOneBlock, kOneBlock, kOneBlock}), "");
}

// A stop signal that arrives while a run is refused, or while a fault ends
// it before it has begun, ends it by the signal, and the last line says
// what is left:
// - report 2's name is a directory, and the signal comes as the refused run
//   removes report 0, which it made: no report changed, no journal;
// - the journal is an interrupted run's of the earlier format, which this
//   run cannot roll back: its blocks may still be in the reports, so the
//   run does not say that no report was changed, and the journal stays;
// - the journal is an interrupted run's, and the read of it fails: the
//   same.
TEST_F(FaultInjectionTest, StopSignalWhileARunIsRefusedSaysWhatIsLeft) {
  Job job;
  const long second_write = TearingCall(job);
  ASSERT_FALSE(HasFailure());
  const std::string journal = tmp_.File("out/.logfile.journal");
  const std::string earlier = test::EarlierFormatHeader() + "an entry";
  const std::string signal_line =
      "zuduvora: Lauf durch Signal SIGTERM (Terminated) abgebrochen.\n";
  enum class Plant { kDirectoryAtReportTwo, kEarlierJournal, kInterruptedRun };
  struct Case {
    const char* what;
    Plant plant;
    const char* call;  // the call at which the signal comes
    const char* then;  // the call that fails next, or ""
    std::string err;
  } const cases[] = {
      {"a directory at report 2's name", Plant::kDirectoryAtReportTwo,
       "unlinkat out/logfile.0", "", LeftOut() + signal_line + kUnchangedLine},
      {"an earlier format's journal", Plant::kEarlierJournal,
       "pread out/.logfile.journal", "", signal_line + kJournalKeptLine},
      {"an interrupted run's journal that cannot be read",
       Plant::kInterruptedRun, "flock out/.logfile.journal", "pread",
       signal_line + kJournalKeptLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto plant = [&] {
      ResetReports();
      if (c.plant == Plant::kDirectoryAtReportTwo) {
        // Report 0 is made by the run.
        std::filesystem::remove(ReportPath(0));
        std::filesystem::remove(ReportPath(2));
        ASSERT_EQ(::mkdir(ReportPath(2).c_str(), 0777), 0);
      } else if (c.plant == Plant::kEarlierJournal) {
        WriteFileBytes(journal, earlier);
      } else {
        TearReportZero(second_write);
      }
    };
    plant();
    const std::string trace_file = tmp_.File("refused-trace");
    (void)Run({"ZUDUVORA_FI_TRACE_FILE=" + trace_file});
    const std::vector<std::string> trace = ReadTrace(trace_file);
    const long at = FindCall(trace, c.call);
    ASSERT_NE(at, 0);
    plant();
    const std::vector<std::string> before = Reports();
    const std::string journal_before =
        JournalLeft() ? ReadFileBytes(journal) : "";
    const ToolResult r =
        Run({"ZUDUVORA_FI_NTH=" + std::to_string(at), "ZUDUVORA_FI_KIND=kill",
             "ZUDUVORA_FI_SIGNAL=" + std::to_string(SIGTERM),
             std::string("ZUDUVORA_FI_THEN=") + c.then});
    EXPECT_EQ(r.status, 128 + SIGTERM) << Tail(r.out);
    EXPECT_EQ(r.err, c.err);
    if (c.plant == Plant::kDirectoryAtReportTwo) {
      EXPECT_FALSE(FileExists(ReportPath(0)));
      EXPECT_EQ(Reports()[1], initial_[1]);
      EXPECT_FALSE(JournalLeft());
    } else {
      // Nothing changed: the interrupted run's blocks and its journal stay.
      EXPECT_EQ(Reports(), before);
      EXPECT_EQ(ReadFileBytes(journal), journal_before);
      EXPECT_FALSE(journal_before.empty());
    }
  }
}

class InterruptionTest : public FaultInjectionTest,
                         public ::testing::WithParamInterface<const char*> {
 protected:
  // The process dies at the N-th call, for every N: killed, or with the
  // power lost (what was not synced is gone, or all but the large reports'
  // bytes).  A clean run afterwards completes, and every report holds the
  // same number of blocks: the clean run's, and the interrupted run's only
  // where that had committed, by removing its journal.
  void SweepEveryCall() {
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
        if (r.status != 128 + SIGKILL)
          return "not killed: " + StatusAndOutput(r);
        ToolResult clean = RunClean();
        if (clean.status != 1 || clean.out != job.result.out) {
          return "clean run: status " + std::to_string(clean.status);
        }
        const bool committed = nth > commit_at;
        std::string shape;
        std::string problem;
        for (int n = 0; n < kMsnCount; ++n) {
          const std::string now =
              Shape(Reports()[n], initial_[n], job.blocks[n]);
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
};

TEST_P(InterruptionTest, EveryCallInTurn) { SweepEveryCall(); }

// Report 2 is a second name of report 0, and the log short: each block is
// known whole before the reports are opened, report 0's shorter than the
// start an entry keeps.  Report 0's entry holds both blocks, one behind the
// other, and the next run takes an interrupted run's back.
TEST_P(InterruptionTest, EveryCallOfASecondNameInTurn) {
  std::string log;
  for (int i = 0; i < 12; ++i) {
    log += "05.12.2026 10:11:12,OUT,030" + std::to_string(i) + "," +
           std::to_string(i % 3) + ",100,200," + std::to_string(i % 7) +
           ",0,0,0,0,60,X.75,64000,0,0,0\r\n";
  }
  WriteFileBytes(tmp_.File("log"), log);
  short_log_ = true;
  second_name_ = 2;
  initial_[2] = initial_[0];
  SweepEveryCall();
}

// A stop signal at the N-th call, for every N from the title's first write
// on: before the commit the run is rolled back whole, says so and ends by
// the signal; from the commit on it no longer stops the run, which
// completes.  So a run never ends by a signal with its blocks kept.
TEST_F(FaultInjectionTest, StopSignalAtEveryCall) {
  // On every core, on one, and on one with a dead run's journal to roll
  // back first, which stays where the signal comes before its roll-back.
  for (const int pass : {0, 1, 2}) {
    SCOPED_TRACE(pass == 0 ? "every core" : pass == 1 ? "one core" : "stale");
    one_core_ = pass > 0;
    stale_ = pass == 2;
    const Job job = Baseline();
    ASSERT_FALSE(HasFailure());
    // The commit begins with the sync of the directory for the report it made
    // (report 2), just before it empties the journal.
    long commit_at = FindCall(job, "ftruncate out/.logfile.journal", kLast);
    ASSERT_GT(commit_at, 1);
    if (job.trace[commit_at - 2] == "fsync out") --commit_at;
    // The log is closed once the read has ended, before report 0 is
    // announced: a run stopped there announces nothing.
    const long log_closed = FindCall(job, "close log");
    ASSERT_GT(log_closed, 0);
    Sweep(job, "sigterm", [&](long nth, const ToolResult& r) -> std::string {
      const int expected = nth < commit_at ? 128 + SIGTERM : 1;
      if (r.status != expected) return StatusAndOutput(r);
      const std::string signal_line =
          "zuduvora: Lauf durch Signal SIGTERM (Terminated) abgebrochen.\n";
      if (nth < commit_at &&
          (stale_ ? r.err.find(signal_line) == std::string::npos
                  : !r.err.ends_with(signal_line + kUnchangedLine))) {
        return "standard error: " + r.err;
      }
      if (nth <= log_closed && r.out.find("Schreibe") != std::string::npos) {
        return "announced after the stop signal: " + StatusAndOutput(r);
      }
      return stale_ && nth < commit_at ? CheckStaleEnding(job, r)
                                       : CheckAllOrNothing(job, r);
    });
  }
}

// A stop signal that arrives while a refusal or a fault is shown, at the
// run's last call, ends the run by it once the refusal or fault has said
// what is left; the signal's line comes after that.
TEST_F(FaultInjectionTest, SignalWhileARefusalOrFaultIsShownEndsByIt) {
  WriteFileBytes(tmp_.File("overflow"),
                 test::Call("0", "5") + "\r\n" + test::Call("1", "2147483647") +
                     "\r\n" + test::Call("1", "1") + "\r\n");
  const std::string kSignalLine =
      "zuduvora: Lauf durch Signal SIGTERM (Terminated) abgebrochen.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;  // without the signal
    std::string err;
  } const cases[] = {
      {"a wrong call",
       {"log"},
       3,
       "zuduvora: 1 Parameter angegeben, drei werden gebraucht.\n" +
           kSignalLine + kUnchangedLine},
      {"a log that is not there",
       {"missing", "out", "3"},
       4,
       "zuduvora: missing: " + std::string(std::strerror(ENOENT)) + "\n" +
           kSignalLine + kUnchangedLine},
      {"an overflowing total",
       {"overflow", "out", "2"},
       2,
       "zuduvora: MSN-Nummer 1: die Summe der Gebuehrenimpulse verlaesst den "
       "32-Bit-Bereich\n" +
           std::string(kUnchangedLine) + kSignalLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.cwd = tmp_.path();
    options.one_core = true;
    const std::string count_file = tmp_.File("count");
    options.env = {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
                   "ZUDUVORA_FI_COUNT_FILE=" + count_file};
    const ToolResult plain = RunTool(c.args, options);
    ASSERT_EQ(plain.status, c.status);
    long calls = 0;
    std::istringstream(ReadFileBytes(count_file)) >> calls;
    ASSERT_GT(calls, 0);
    options.env = {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
                   "ZUDUVORA_FI_NTH=" + std::to_string(calls),
                   "ZUDUVORA_FI_KIND=sigterm"};
    const ToolResult r = RunTool(c.args, options);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Whether signal `signal`, at its default action, ends a process; false also
// for one the C library keeps for itself.
bool EndsAProcessByDefault(int signal) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The system calls themselves: the C library refuses the two signals
    // it keeps for its threads (32 and 33).
    const char default_action[64] = {};
    const uint64_t set = uint64_t{1} << (signal - 1);
    ::syscall(SYS_rt_sigaction, signal, default_action, nullptr, 8);
    ::syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &set, nullptr, 8);
    ::syscall(SYS_tgkill, ::getpid(), ::gettid(), signal);
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

// The stop signals, found from what each does to a process: every signal
// that ends one by default, but SIGKILL, which cannot be caught, and the two
// the tool ignores itself, SIGXFSZ (a write beyond the file-size limit
// fails) and SIGPIPE (a closed console).
std::vector<int> StopSignals() {
  std::vector<int> signals;
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (signal != SIGKILL && signal != SIGXFSZ && signal != SIGPIPE &&
        EndsAProcessByDefault(signal)) {
      signals.push_back(signal);
    }
  }
  return signals;
}

// "SIGINT", "SIGRTMIN+3", and "SIG32" below SIGRTMIN.
std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return "SIG" + (name != nullptr        ? std::string(name)
                  : signal < SIGRTMIN ? std::to_string(signal)
                                      : "RTMIN+" + std::to_string(signal - SIGRTMIN));
}

class StopSignalTest : public FaultInjectionTest {
 protected:
  void SetUp() override {
    FaultInjectionTest::SetUp();
    one_core_ = true;
    job_ = Baseline();
    ASSERT_FALSE(HasFailure());
    // Report 0 torn: between two writes of its block.
    write_phase_ = FindCall(job_, "writev out/logfile.0", 2);
    // The commit has emptied the journal, and syncs it.
    after_commit_ = FindCall(job_, "fsync out/.logfile.journal", 1,
                             FindCall(job_, "ftruncate out/.logfile.journal"));
    ASSERT_NE(write_phase_, 0);
    ASSERT_NE(after_commit_, 0);
  }

  // The job, at call `nth` of which another process sends `signal`, or the
  // tool faults (0); `ignored` when started with the signal ignored; the
  // next call `then` after it fails when given.
  ToolResult RunWith(long nth, int signal, bool ignored = false,
                     const std::string& then = "") {
    ResetReports();
    return RunTool({"log", "out", std::to_string(kMsnCount)},
                   SignalOptions(nth, signal, ignored, then));
  }
  RunOptions SignalOptions(long nth, int signal, bool ignored = false,
                           const std::string& then = "") {
    RunOptions options;
    options.cwd = tmp_.path();
    options.one_core = true;
    // A handler that marked a fault of the tool's own pending would see it
    // again and again.
    options.timeout_ms = 60000;
    if (ignored) options.ignored_signals = {signal};
    options.env = {
        std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
        "ZUDUVORA_FI_NTH=" + std::to_string(nth),
        signal == 0 ? "ZUDUVORA_FI_KIND=segv" : "ZUDUVORA_FI_KIND=kill",
        "ZUDUVORA_FI_SIGNAL=" + std::to_string(signal),
        // The fault is to end the process, not the sanitizer's report.
        "ASAN_OPTIONS=handle_segv=0"};
    if (!then.empty()) options.env.push_back("ZUDUVORA_FI_THEN=" + then);
    return options;
  }

  Job job_;
  long write_phase_ = 0;
  long after_commit_ = 0;
};

// Whatever signal would end the process, sent in the write phase (ulimit -t,
// timeout, kill -BUS, a real-time signal, ...): the run rolls back, names the
// signal and says that no report was changed, and ends by the signal.
TEST_F(StopSignalTest, EveryStopSignalInTheWritePhaseRollsTheRunBack) {
  const std::vector<int> signals = StopSignals();
  // The classic ones, the faults' ones when sent, the real-time ones.
  for (int signal : {SIGINT, SIGXCPU, SIGALRM, SIGUSR1, SIGBUS, SIGSEGV,
                     SIGABRT, 32, 33, SIGRTMIN, SIGRTMAX}) {
    EXPECT_NE(std::find(signals.begin(), signals.end(), signal), signals.end())
        << signal;
  }
  Failures failures;
  for (int signal : signals) {
    const ToolResult r = RunWith(write_phase_, signal);
    std::string problem;
    if (r.status != 128 + signal) problem = StatusAndOutput(r) + "; ";
    const std::string reports = CheckAllOrNothing(job_, r);
    if (!reports.empty()) problem += reports + "; ";
    if (JournalLeft()) problem += "journal left; ";
    // The signal's name and what it means, and that no report was changed.
    if (!r.err.ends_with(" abgebrochen.\nzuduvora: kein Bericht wurde "
                         "veraendert.\n") ||
        r.err.find("zuduvora: Lauf durch Signal " + SignalName(signal) +
                   " (") == std::string::npos) {
      problem += "standard error: " + r.err;
    }
    failures.Add(SignalName(signal), problem);
  }
  EXPECT_TRUE(failures.empty()) << failures.Summary(signals.size());
}

// The same signals just after the commit emptied the journal end nothing:
// the run completes with status 1, every block once, and no signal named.
TEST_F(StopSignalTest, NoSignalEndsACommittedRun) {
  const std::vector<int> signals = StopSignals();
  Failures failures;
  for (int signal : signals) {
    const ToolResult r = RunWith(after_commit_, signal);
    std::string problem;
    if (r.status != 1 || r.out != job_.result.out) {
      problem = StatusAndOutput(r) + "; ";
    }
    problem += CheckReports(job_, {kOneBlock, kOneBlock, kOneBlock});
    if (JournalLeft()) problem += "journal left; ";
    if (r.err.find("Signal") != std::string::npos) problem += r.err;
    failures.Add(SignalName(signal), problem);
  }
  EXPECT_TRUE(failures.empty()) << failures.Summary(signals.size());
}

// A fault of the tool's own ends it at once, by the fault's signal, its
// journal left; the next run rolls it back and appends one block.
TEST_F(StopSignalTest, FaultOfTheToolEndsItAtOnce) {
  const ToolResult r = RunWith(write_phase_, 0);
  EXPECT_EQ(r.status, 128 + SIGSEGV) << Tail(r.out);
  EXPECT_TRUE(JournalLeft() && !JournalEmpty());
  EXPECT_EQ(r.err.find("Signal"), std::string::npos) << r.err;
  EXPECT_EQ(CheckCleanRunAfter(job_, {kOneBlock, kOneBlock, kOneBlock}), "");
}

// A stop signal whose roll-back fails (an append-only report) leaves the
// journal and says so; the next run finishes the roll-back before it
// appends.
TEST_F(StopSignalTest, FailedRollBackLeavesTheJournal) {
  const ToolResult r = RunWith(write_phase_, SIGINT, false, "ftruncate");
  EXPECT_EQ(r.status, 128 + SIGINT) << Tail(r.out);
  EXPECT_TRUE(JournalLeft() && !JournalEmpty());
  EXPECT_EQ(r.err,
            "zuduvora: Lauf durch Signal SIGINT (Interrupt) abgebrochen.\n" +
                std::string(kJournalKeptLine));
  EXPECT_EQ(CheckCleanRunAfter(job_, {kOneBlock, kOneBlock, kOneBlock}), "");
}

// Standard error says that no report was changed only when that is true:
// not where the run rolled an interrupted run back first, nor where another
// program wrote behind the run's block, which then stays.
TEST_F(StopSignalTest, NoReportChangedOnlyWhenTrue) {
  const std::string kSignalOnly =
      "zuduvora: Lauf durch Signal SIGINT (Interrupt) abgebrochen.\n";
  // An interrupted run: report 0 torn, its roll-back failed, the journal left.
  auto tear = [&] {
    ASSERT_EQ(RunWith(write_phase_, SIGINT, false, "ftruncate").status,
              128 + SIGINT);
    ASSERT_TRUE(JournalLeft());
  };
  {
    tear();
    // The run after it, which rolls the interrupted run back, then writes.
    const std::string trace_file = tmp_.File("trace-after-tear");
    RunOptions traced;
    traced.cwd = tmp_.path();
    traced.one_core = true;
    traced.env = {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
                  "ZUDUVORA_FI_TRACE_FILE=" + trace_file};
    ASSERT_EQ(RunTool({"log", "out", std::to_string(kMsnCount)}, traced).status,
              1);
    std::vector<std::string> calls;
    std::istringstream trace(ReadFileBytes(trace_file));
    for (std::string line; std::getline(trace, line);) calls.push_back(line);
    auto find = [&](std::string_view call, int occurrence) {
      for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].starts_with(call.substr(0, call.find(' ') + 1)) &&
            calls[i].ends_with(call.substr(call.find(' ') + 1)) &&
            --occurrence == 0) {
          return static_cast<long>(i) + 1;
        }
      }
      return 0L;
    };
    struct Case {
      const char* name;
      long nth;
      bool journal_left;
      std::string err;
    } const cases[] = {
        // The signal at the call before the lock of report 1 is tried,
        // report 0 rolled back: the rest of the interrupted run is the next
        // run's.
        {"while the interrupted run is rolled back",
         find("flock out/logfile.1", 1) - 1, true,
         kSignalOnly + kJournalKeptLine},
        // Every report as the last committed run left it.
        {"after the interrupted run's roll-back",
         find("writev out/logfile.0", 2), false,
         kSignalOnly + "zuduvora: kein Bericht wurde veraendert.\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_GT(c.nth, 0);
      tear();
      const size_t torn = ReadFileBytes(ReportPath(0)).size();
      RunOptions options = traced;
      options.env = {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
                     "ZUDUVORA_FI_NTH=" + std::to_string(c.nth),
                     "ZUDUVORA_FI_KIND=kill",
                     "ZUDUVORA_FI_SIGNAL=" + std::to_string(SIGINT)};
      const ToolResult r =
          RunTool({"log", "out", std::to_string(kMsnCount)}, options);
      EXPECT_EQ(r.status, 128 + SIGINT);
      // Report 0 of the interrupted run is rolled back in either case.
      EXPECT_EQ(r.err,
                CutBackLine(0, torn, ReadFileBytes(ReportPath(0)).size()) +
                    c.err);
      EXPECT_EQ(CheckReports(job_, {{"initial"}, {"initial"}, {"initial"}}),
                "");
      EXPECT_EQ(JournalLeft(), c.journal_left);
    }
  }
  {
    SCOPED_TRACE("another program wrote behind the block");
    ResetReports();
    RunOptions options;
    options.cwd = tmp_.path();
    options.one_core = true;
    options.env = {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
                   "ZUDUVORA_FI_NTH=" + std::to_string(write_phase_),
                   "ZUDUVORA_FI_KIND=kill",
                   "ZUDUVORA_FI_SIGNAL=" + std::to_string(SIGINT),
                   "ZUDUVORA_FI_APPEND=" + ReportPath(0)};
    const ToolResult r =
        RunTool({"log", "out", std::to_string(kMsnCount)}, options);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.err, kSignalOnly + kNotRolledBackLine);
    EXPECT_NE(Reports()[0].find("another program\r\n"), std::string::npos);
    EXPECT_EQ(Reports()[1], initial_[1]);
  }
}

// A stop signal that arrives as the run first tries the journal's lock,
// which another run holds, before the run sleeps until the next try: that
// try sees it pending, and the run ends by it with nothing written.
TEST_F(StopSignalTest, SignalBeforeTheLockWaitEndsIt) {
  const long lock_at = FindCall(job_, "flock out/.logfile.journal");
  ASSERT_NE(lock_at, 0);
  ResetReports();
  test::HeldLock other_run(tmp_.File("out/.logfile.journal"));
  RunOptions options = SignalOptions(lock_at, SIGINT);
  // A run that ends by the signal tries the lock twice at most, the try
  // the signal comes at and the next; one that waits on tries a third time,
  // and is ended there.
  test::LockWaits waits;
  options.env.push_back(waits.Env().back());
  options.meanwhile = [&](const test::Running& run) {
    if (waits.TriesUntilEnd(run.pid, /*most=*/2) > 2) {
      ADD_FAILURE() << "waits on";
      ::kill(run.pid, SIGKILL);
    }
  };
  const ToolResult r =
      RunTool({"log", "out", std::to_string(kMsnCount)}, options);
  EXPECT_EQ(r.status, 128 + SIGINT) << Tail(r.out);
  // The journal there is the other run's, and stays.
  EXPECT_EQ(r.err,
            "zuduvora: Lauf durch Signal SIGINT (Interrupt) abgebrochen.\n" +
                std::string(kJournalKeptLine));
  EXPECT_EQ(CheckReports(job_, {{"initial"}, {"initial"}, {"initial"}}), "");
}

// A signal ignored when the tool starts (nohup) stays ignored: the run
// completes.
TEST_F(StopSignalTest, SignalIgnoredAtStartStaysIgnored) {
  for (int signal : {SIGHUP, SIGXCPU, SIGRTMIN}) {
    SCOPED_TRACE(SignalName(signal));
    const ToolResult r = RunWith(write_phase_, signal, /*ignored=*/true);
    EXPECT_EQ(r.status, 1) << Tail(r.out);
    EXPECT_EQ(r.out, job_.result.out);
    EXPECT_EQ(CheckReports(job_, {kOneBlock, kOneBlock, kOneBlock}), "");
  }
}

// A large log, whose blocks take many writes on every core, into reports
// that hold an earlier run's bytes: a stop signal at calls spread over the
// write phase, from the first write of a block to the last sync before the
// commit, leaves every report byte for byte as it was and no journal; the
// run after them appends exactly one block to each.
TEST(LargeLogSignalTest, SignalsInTheWritePhaseRollTheWholeRunBack) {
  constexpr int kReports = 10;
#if ZUDUVORA_SANITIZED
  const long calls = 300000;
#else
  const long calls = 1000000;
#endif
  ScopedTempDir tmp;
  std::vector<std::string> blocks;
  WriteFileBytes(tmp.File("log"), test::MakeLog(calls, &blocks));
  auto earlier = [](int n) {
    return "earlier run " + std::to_string(n) + "\r\n";
  };
  auto report = [&](int n) {
    return tmp.File("out/logfile." + std::to_string(n));
  };
  auto reset = [&] {
    std::filesystem::remove_all(tmp.File("out"));
    ASSERT_EQ(::mkdir(tmp.File("out").c_str(), 0777), 0);
    for (int n = 0; n < kReports; ++n) WriteFileBytes(report(n), earlier(n));
  };
  auto run = [&](std::vector<std::string> env) {
    env.push_back(std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB);
    RunOptions options;
    options.cwd = tmp.path();
    options.env = env;
    // On one core the calls come in the same order in every run, so that
    // the N-th call of the traced run is the N-th of each run after it.
    options.one_core = true;
    return RunTool({"log", "out", std::to_string(kReports)}, options);
  };
  // "" when report n is earlier(n) and then `blocks_each` blocks.
  auto check = [&](int blocks_each) {
    std::string problems;
    for (int n = 0; n < kReports; ++n) {
      std::string expected = earlier(n);
      for (int b = 0; b < blocks_each; ++b) expected += blocks[n];
      const std::string now = ReadFileBytes(report(n));
      if (now != expected) {
        problems += "report " + std::to_string(n) + " holds " +
                    std::to_string(now.size()) + " bytes; ";
      }
    }
    if (FileExists(tmp.File("out/.logfile.journal")))
      problems += "journal left";
    return problems;
  };

  reset();
  const std::string trace_file = tmp.File("trace");
  ASSERT_EQ(run({"ZUDUVORA_FI_TRACE_FILE=" + trace_file}).status, 1);
  ASSERT_EQ(check(1), "");
  // The write phase: from the first write of a report to the commit, which
  // empties the journal.
  long first_write = 0, commit = 0, n = 0;
  std::istringstream trace(ReadFileBytes(trace_file));
  for (std::string line; std::getline(trace, line);) {
    ++n;
    if (first_write == 0 && line.starts_with("writev ") &&
        line.find("out/logfile.") != std::string::npos) {
      first_write = n;
    }
    if (first_write != 0 && line.starts_with("ftruncate ") &&
        line.ends_with("out/.logfile.journal")) {
      commit = n;
      break;
    }
  }
  ASSERT_GT(first_write, 0);
  ASSERT_GT(commit - first_write, 20) << "too few writes for a large log";
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  constexpr int kMoments = 6;
  for (int k = 0; k < kMoments; ++k) {
    const int signal = signals[k % 4];
    // The first write, moments in between, the last sync before the commit.
    const long nth =
        first_write + (commit - 1 - first_write) * k / (kMoments - 1);
    SCOPED_TRACE("signal " + std::to_string(signal) + " at call " +
                 std::to_string(nth) + " of the write phase " +
                 std::to_string(first_write) + " to " + std::to_string(commit));
    reset();
    const ToolResult r =
        run({"ZUDUVORA_FI_NTH=" + std::to_string(nth), "ZUDUVORA_FI_KIND=kill",
             "ZUDUVORA_FI_SIGNAL=" + std::to_string(signal)});
    EXPECT_EQ(r.status, 128 + signal) << Tail(r.out);
    EXPECT_EQ(check(0), "");
  }
  ASSERT_EQ(run({}).status, 1);
  EXPECT_EQ(check(1), "");
}

// The log changed while it is read, at a read of it: cut to half its
// length, grown by a quarter (whole lines), or emptied and written again as
// long as before, every digit changed, as a log copied over it: the fault
// report, status 2, the cause on standard error, and no report touched.  A
// cut or growth meets the first read, before the later parts are read; a
// rewrite a read in the middle, after some parts were read.  On every core
// and on one, a large log and a small one.
TEST_F(FaultInjectionTest, LogChangedWhileReadIsAFault) {
  const std::string small_log =
      log_.substr(0, log_.rfind('\n', size_t{1} << 20) + 1);
  struct Case {
    const std::string* log;
    bool one_core;
    const char* kind;
    bool middle;  // at the middle read of the log, else at its first
  } const cases[] = {
      {&log_, false, "shrink", false},   {&log_, true, "shrink", false},
      {&small_log, false, "shrink", false}, {&log_, false, "grow", false},
      {&log_, true, "grow", false},      {&small_log, true, "grow", false},
      {&log_, false, "rewrite", true},   {&log_, true, "rewrite", true},
      {&small_log, false, "rewrite", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.middle ? " in the middle" : "") +
                 (c.one_core ? ", one core" : "") +
                 (c.log == &small_log ? ", small log" : ""));
    one_core_ = c.one_core;
    WriteLog(*c.log);
    ResetReports();
    const std::string trace_file = tmp_.File("trace");
    Job job;
    job.result = Run({"ZUDUVORA_FI_TRACE_FILE=" + trace_file});
    ASSERT_EQ(job.result.status, 1);
    job.trace = ReadTrace(trace_file);
    job.calls = static_cast<long>(job.trace.size());
    const long reads = std::count(job.trace.begin(), job.trace.end(),
                                  std::string("pread log"));
    ASSERT_GE(reads, c.middle ? 3 : 1);
    const long at =
        FindCall(job, "pread log", c.middle ? static_cast<int>(reads / 2) : 1);
    ResetReports();
    const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(at),
                              "ZUDUVORA_FI_KIND=" + std::string(c.kind),
                              "ZUDUVORA_FI_CUT=" + tmp_.File("log")});
    EXPECT_NE(ReadFileBytes(tmp_.File("log")), *c.log) << "not changed";
    EXPECT_EQ(r.status, 2) << Tail(r.out);
    EXPECT_TRUE(Matches(MatchesRegex(kInOutFault))(r.out)) << Tail(r.out);
    EXPECT_EQ(r.err, std::string(kChangedCause) + kUnchangedLine);
    EXPECT_EQ(CheckAllOrNothing(job, r), "");
    EXPECT_FALSE(JournalLeft());
  }
  WriteLog(log_);
}

// A log that is one of the reports, rewritten at its first read, before the
// reports are opened: on one core they are opened while the log is still
// read, and the log is looked at then, before the run's first write (after
// it, the run's own block changes it).  The fault, the log as the other
// program left it, with no block of the run, and the other reports as they
// were.
TEST_F(FaultInjectionTest, LogThatIsAReportChangedBeforeTheWritesIsAFault) {
  RunOptions options;
  options.cwd = tmp_.path();
  options.one_core = true;
  options.env = {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
                 "ZUDUVORA_FI_TRACE_FILE=" + tmp_.File("trace")};
  // Every MSN's calls are evaluated, those the rewrite makes too, so that
  // the slots fill and the reports are opened while the log is read.
  const std::vector<std::string> args = {"out/logfile.0", "out",
                                         std::to_string(kMsnCount)};
  ResetReports();
  WriteFileBytes(ReportPath(0), log_);
  ASSERT_EQ(RunTool(args, options).status, 1);
  const std::vector<std::string> trace = ReadTrace(tmp_.File("trace"));
  const long first_read = FindCall(trace, "pread out/logfile.0");
  const long first_write = FindCall(trace, "writev out/logfile.0");
  ASSERT_NE(first_read, 0);
  ASSERT_LT(first_write, FindCall(trace, "pread out/logfile.0", kLast))
      << "the reports are written only once the log is read";
  ResetReports();
  WriteFileBytes(ReportPath(0), log_);
  options.env = {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
                 "ZUDUVORA_FI_NTH=" + std::to_string(first_read),
                 "ZUDUVORA_FI_KIND=rewrite", "ZUDUVORA_FI_CUT=" + ReportPath(0)};
  const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, ReportPath(0).c_str(), old, 0), 0);
  const ToolResult r = RunTool(args, options);
  EXPECT_EQ(r.status, 2) << Tail(r.out);
  EXPECT_TRUE(Matches(MatchesRegex(kInOutFault))(r.out)) << Tail(r.out);
  EXPECT_EQ(r.err,
            "zuduvora: out/logfile.0" +
                std::string(kChangedCause).substr(sizeof("zuduvora: log") - 1) +
                kUnchangedLine);
  const std::vector<std::string> reports = Reports();
  EXPECT_EQ(reports[0].size(), log_.size());
  EXPECT_NE(reports[0], log_);
  EXPECT_EQ(reports[1], initial_[1]);
  EXPECT_FALSE(FileExists(ReportPath(2)));
  EXPECT_FALSE(JournalLeft());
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

// The log emptied and written again, as long as before, every digit
// changed, at any moment from its first read on: the fault, or, once every
// part was read, a complete run with the log as it was; never a report
// that mixes the two logs.
TEST_F(FaultInjectionTest, LogRewrittenAtEveryCall) {
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  SweepLogChange(job, "rewrite", "pread log", log_);
}

// Report 0 reached by the user's absolute link, out/logfile.0 -> out/real0,
// while another program changes the name, or a call on the way fails, as
// the run opens report 0 or looks at it again under its lock.  The run is
// refused or faults having changed nothing, or goes on with the file the
// name leads to at the end.
TEST_F(FaultInjectionTest, ReportNameChangedWhileOpenedOrLocked) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  const std::string real = tmp_.File("out/real0");
  const std::string other = "other\r\n";
  const std::string planted = "planted\r\n";
  auto plant = [&] {
    ResetReports();
    ASSERT_EQ(::rename(ReportPath(0).c_str(), real.c_str()), 0);
    ASSERT_EQ(::symlink(real.c_str(), ReportPath(0).c_str()), 0);
    WriteFileBytes(tmp_.File("out/other0"), other);
    WriteFileBytes(tmp_.File("planted"), planted);
    ASSERT_EQ(::symlink("other0", tmp_.File("out/own").c_str()), 0);
    ASSERT_EQ(::symlink("real0", tmp_.File("out/foreign").c_str()), 0);
    ASSERT_EQ(::lchown(tmp_.File("out/foreign").c_str(), 4444, 4444), 0);
    ASSERT_EQ(::symlink("none", tmp_.File("out/nowhere").c_str()), 0);
    ASSERT_EQ(::mkdir(tmp_.File("out/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub/", tmp_.File("out/into-sub").c_str()), 0);
  };
  plant();
  const std::vector<std::string> trace = TraceOfACleanRun();
  // The first open of the root, for the link's target, and the second,
  // under the lock; the lock; the look at the link itself.
  const long root = FindCall(trace, "openat /");
  const long root_again = FindCall(trace, "openat /", 2);
  const long lock = FindCall(trace, "flock out/real0");
  const long look_at_link = FindCall(trace, "openat out/logfile.0", 2);
  ASSERT_NE(root, 0);
  ASSERT_NE(root_again, 0);
  ASSERT_NE(lock, 0);
  ASSERT_GT(root_again, lock);
  ASSERT_LT(look_at_link, root);
  // The file found again under the lock, described once it is opened.
  const long described_again =
      FindCall(trace, "statx out/real0", 2, root_again);
  ASSERT_NE(described_again, 0);

  const std::string eio = std::strerror(EIO);
  struct Case {
    const char* name;
    long nth;
    const char* kind;
    const char* with;  // for replace, in the test's directory
    int status;
    std::string cause;  // what standard error says of out/logfile.0
    std::string link;   // out/logfile.0's target after the run, "" for a file
  } const cases[] = {
      {"the root cannot be opened", root, "eio", "", 5, eio, real},
      {"the root cannot be opened again under the lock", root_again, "eio", "",
       2, eio, real},
      {"the opened file cannot be described again", described_again, "eio", "",
       2, eio, real},
      {"the link cannot be opened to look at it", look_at_link, "eio", "", 5,
       eio, real},
      {"the link replaced by a file before it is looked at", look_at_link,
       "replace", "planted", 5, std::strerror(ELOOP), ""},
      {"another user's link put at the name under the lock", lock, "replace",
       "out/foreign", 5, "symbolischer Link eines fremden Benutzers", "real0"},
      {"a link to nothing put at the name under the lock", lock, "replace",
       "out/nowhere", 5, std::strerror(EEXIST), "none"},
      {"a link to a directory put at the name under the lock", lock, "replace",
       "out/into-sub", 2, std::strerror(EISDIR), "sub/"},
      {"the user's link to another report put at the name", lock, "replace",
       "out/own", 1, "", "other0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant();
    const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(c.nth),
                              std::string("ZUDUVORA_FI_KIND=") + c.kind,
                              "ZUDUVORA_FI_CUT=" + ReportPath(0),
                              "ZUDUVORA_FI_WITH=" + tmp_.File(c.with)});
    EXPECT_EQ(r.status, c.status) << Tail(r.out);
    EXPECT_TRUE(EndsInOwnForm(r, job.result.out)) << Tail(r.out);
    EXPECT_EQ(ReadFileBytes(real), initial_[0]);
    EXPECT_FALSE(JournalLeft());
    if (c.status == 1) {
      // The block went to the file the name leads to now.
      EXPECT_EQ(r.out, job.result.out);
      EXPECT_EQ(ReadFileBytes(tmp_.File("out/other0")), other + job.blocks[0]);
      EXPECT_EQ(Reports()[1], initial_[1] + job.blocks[1]);
      EXPECT_EQ(Reports()[2], job.blocks[2]);
    } else {
      EXPECT_EQ(r.err, LeftOut() + "zuduvora: out/logfile.0: " + c.cause +
                           "\n" + kUnchangedLine);
      // The report's name leads elsewhere only by the other program's doing.
      if (c.link == real) {
        EXPECT_EQ(CheckWhatIsLeft(r), "");
      }
      EXPECT_EQ(ReadFileBytes(tmp_.File("out/other0")), other);
      EXPECT_EQ(Reports()[1], initial_[1]);
      EXPECT_FALSE(FileExists(ReportPath(2)));
    }
    char target[PATH_MAX] = "";
    const ssize_t n =
        ::readlink(ReportPath(0).c_str(), target, sizeof(target) - 1);
    EXPECT_EQ(std::string(target, std::max<ssize_t>(n, 0)), c.link);
    if (n < 0) {
      EXPECT_EQ(ReadFileBytes(ReportPath(0)), planted);
    }
  }
}

// An interrupted run made report 2; as the next run rolls it back, another
// program replaces it by a file of its own before it is removed.  That file
// stays, and the run appends to it.
TEST_F(FaultInjectionTest, ReportReplacedBeforeItsRemovalStays) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  const long killed_at = FindCall(job, "writev out/logfile.2", kLast);
  ASSERT_NE(killed_at, 0);
  auto interrupt = [&] {
    ResetReports();
    const ToolResult r = Run({"ZUDUVORA_FI_NTH=" + std::to_string(killed_at),
                              "ZUDUVORA_FI_KIND=crash"});
    ASSERT_EQ(r.status, 128 + SIGKILL) << Tail(r.out);
    ASSERT_TRUE(JournalLeft());
  };
  interrupt();
  const std::vector<std::string> roll_back = TraceOfACleanRun();
  // The look at the name just before the file the interrupted run made is
  // removed.
  const long looked_at = FindCall(roll_back, "unlinkat out/logfile.2") - 1;
  ASSERT_GT(looked_at, 0);
  ASSERT_EQ(roll_back[looked_at - 1], "statx out/logfile.2");
  interrupt();
  const std::string planted = "planted\r\n";
  WriteFileBytes(tmp_.File("planted"), planted);
  const ToolResult r =
      Run({"ZUDUVORA_FI_NTH=" + std::to_string(looked_at),
           "ZUDUVORA_FI_KIND=replace", "ZUDUVORA_FI_CUT=" + ReportPath(2),
           "ZUDUVORA_FI_WITH=" + tmp_.File("planted")});
  EXPECT_EQ(r.status, 1) << Tail(r.out);
  EXPECT_EQ(r.out, job.result.out);
  EXPECT_EQ(Reports(), (std::vector<std::string>{initial_[0] + job.blocks[0],
                                                 initial_[1] + job.blocks[1],
                                                 planted + job.blocks[2]}));
  EXPECT_FALSE(JournalLeft());
}

// A report the run has just made, and could not look at yet, holds nothing:
// as the fault rolls the run back, its name is removed only where it is
// still an empty file.  What another program put there meanwhile, a file
// with bytes or a FIFO, stays.
TEST_F(FaultInjectionTest, ReportMadeButNotLookedAtIsRemovedOnlyIfEmpty) {
  one_core_ = true;
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  // The look at report 2 right after the run made it.
  const auto first_write =
      std::find(job.trace.begin(), job.trace.end(), "writev out/logfile.2");
  ASSERT_NE(first_write, job.trace.end());
  const auto made = std::find(std::make_reverse_iterator(first_write),
                              job.trace.rend(), "openat out/logfile.2");
  ASSERT_NE(made, job.trace.rend());
  const long look = job.trace.rend() - made + 1;
  ASSERT_EQ(job.trace[look - 1], "statx out/logfile.2");

  const std::string planted = tmp_.File("planted");
  const std::string bytes = "planted\r\n";
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a file with bytes");
    ResetReports();
    if (fifo) {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0644), 0);
    } else {
      WriteFileBytes(planted, bytes);
    }
    const ToolResult r = Run(
        {"ZUDUVORA_FI_NTH=" + std::to_string(look),
         "ZUDUVORA_FI_KIND=replace-eio", "ZUDUVORA_FI_CUT=" + ReportPath(2),
         "ZUDUVORA_FI_WITH=" + planted});
    EXPECT_EQ(r.status, 2) << Tail(r.out);
    EXPECT_EQ(r.err, LeftOut() + CauseLine("statx out/logfile.2", EIO) +
                         kUnchangedLine);
    EXPECT_EQ(ReadFileBytes(ReportPath(0)), initial_[0]);
    EXPECT_EQ(ReadFileBytes(ReportPath(1)), initial_[1]);
    struct stat st;
    ASSERT_EQ(::lstat(ReportPath(2).c_str(), &st), 0);
    if (fifo) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else {
      EXPECT_EQ(ReadFileBytes(ReportPath(2)), bytes);
    }
    EXPECT_FALSE(JournalLeft());
    std::filesystem::remove(ReportPath(2));
  }
}

// What another program puts at the journal's name again each time the run
// removes it is given up on: the run is refused, and changes nothing.
TEST_F(FaultInjectionTest, JournalNameTakenAgainAndAgainRefusesTheRun) {
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  ResetReports();
  const std::string journal = tmp_.File("out/.logfile.journal");
  ASSERT_EQ(::symlink("nowhere", journal.c_str()), 0);
  const ToolResult r =
      Run({"ZUDUVORA_FI_NTH=1", "ZUDUVORA_FI_KIND=relink",
           "ZUDUVORA_FI_CUT=" + journal, "ZUDUVORA_FI_WITH=nowhere"});
  EXPECT_EQ(r.status, 5) << Tail(r.out);
  EXPECT_TRUE(EndsInOwnForm(r, job.result.out)) << Tail(r.out);
  EXPECT_EQ(r.err, LeftOut() +
                       "zuduvora: out/.logfile.journal: der Name des Journals "
                       "ist von etwas anderem belegt\n" +
                       kUnchangedLine);
  EXPECT_EQ(CheckReports(job, {{"initial"}, {"initial"}, {"initial"}}), "");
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
      // The calls left out are counted once the log is read.
      const bool read = r.out.find(" wurde eingelesen.") != std::string::npos;
      if (r.err != (read ? LeftOut() : "") +
                       "zuduvora: nicht genug Speicher\n" + kUnchangedLine) {
        problem += "standard error \"" + r.err + "\"; ";
      }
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
  // With a dead run's journal to roll back first, which stays where memory
  // runs out before its roll-back: what is left is said as it is.
  stale_ = true;
  const Job stale = Baseline();
  ASSERT_FALSE(HasFailure());
  Sweep(stale, "nomem", [&](long, const ToolResult& r) -> std::string {
    if (r.status == 1 && r.out == stale.result.out) {
      return CheckReports(stale, {kOneBlock, kOneBlock, kOneBlock});
    }
    // A run that has not read its parameters knows no directory, and says
    // only that it changed nothing.
    if (r.status == 2 && Matches(MatchesRegex(kMemoryFault))(r.out) &&
        r.out.find("Der Programmaufruf:") != std::string::npos) {
      return CheckStaleEnding(stale, r);
    }
    if (r.status == 2 && Matches(MatchesRegex(kMemoryFault))(r.out)) {
      return r.err.ends_with(kUnchangedLine) ? "" : "standard error " + r.err;
    }
    return StatusAndOutput(r);
  });
}

// A report that is a second name of report 0 keeps its block in memory to
// write it behind report 0's: each allocation fails in turn there too, and
// the run completes or ends in the out-of-memory fault report having
// changed no report.
TEST_F(FaultInjectionTest, EveryAllocationOfASecondNameFailsInTurn) {
#if ZUDUVORA_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocator cannot be interposed";
#endif
#if ZUDUVORA_COVERED
  GTEST_SKIP() << "writing the coverage counters allocates too";
#endif
  second_name_ = 2;
  initial_[2] = initial_[0];
  const Job job = Baseline();
  ASSERT_FALSE(HasFailure());
  long faults = 0;
  Sweep(job, "nomem", [&](long, const ToolResult& r) -> std::string {
    if (r.status == 1 && r.out == job.result.out) {
      return CheckReports(job, {kOneBlock, kOneBlock, kOneBlock});
    }
    if (r.status == 2 && Matches(MatchesRegex(kMemoryFault))(r.out)) {
      ++faults;
      return CheckAllOrNothing(job, r) + CheckWhatIsLeft(r) +
             (JournalLeft() ? "journal left; " : "");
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

// A run interrupted in a report, and what is done to it before the next
// run: that run cuts only bytes that can be the interrupted run's.
class InterruptedRunBytesTest : public FaultInjectionTest {
 protected:
  // Kills a run at the first call `call`, on one core: the reports are
  // opened while the log is still read.
  Job KillAt(std::string_view call, int occurrence = 1) {
    one_core_ = true;
    Job job = Baseline();
    const long nth = FindCall(job, call, occurrence);
    EXPECT_GT(nth, 0) << call;
    ResetReports();
    const ToolResult r = Run(
        {"ZUDUVORA_FI_NTH=" + std::to_string(nth), "ZUDUVORA_FI_KIND=crash"});
    EXPECT_EQ(r.status, 128 + SIGKILL) << StatusAndOutput(r);
    EXPECT_TRUE(JournalLeft() && !JournalEmpty());
    return job;
  }
  void Append(int n, std::string_view bytes) {
    WriteFileBytes(ReportPath(n),
                   ReadFileBytes(ReportPath(n)) + std::string(bytes));
  }
};

// Report 1's calls all come at the end of the log, after the reports are
// opened: its entry is completed with its block's first 4 KiB before its
// first write, and a run killed before that write leaves a journal that
// does not take another program's block there for the run's.
TEST_F(InterruptedRunBytesTest,
       LateCallsReportIsRecordedWholeBeforeItsFirstWrite) {
  std::string log;
  for (int i = 0; log.size() < (size_t{7} << 20); ++i) {
    const int msn = log.size() < (size_t{6} << 20) ? (i % 9 == 0 ? 2 : 0) : 1;
    log += "05.12.2026 10:11:12,OUT,030" + std::to_string(i) + "," +
           std::to_string(msn) + ",100,200," + std::to_string(i % 7) +
           ",0,0,0,0,60,X.75,64000,0,0,0\r\n";
  }
  WriteFileBytes(tmp_.File("log"), log);
  const Job job = KillAt("writev out/logfile.1");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(ReadFileBytes(ReportPath(1)), initial_[1]);
  Journal journal;
  const std::string bytes = ReadFileBytes(tmp_.File("out/.logfile.journal"));
  ASSERT_EQ(DecodeJournal(bytes, &journal), JournalContent::kEntries);
  ASSERT_TRUE(journal.Recorded[1]);
  EXPECT_EQ(journal.Entries[1].BlockStart,
            job.blocks[1].substr(0, kBlockStartBytes));
  // Another program appends a block of report 1 of another log.
  std::string others(ReportHeader);
  others += "\r\n";
  for (int i = 0; i < 80; ++i) {
    others += "06.01.2027 08:00:00,OUT,040" + std::to_string(i) +
              ",1,1,2,3,0,0,0,0,9,X.75,64000,0,0,0\r\n";
  }
  others += std::string(EmptyRow) + "\r\n" +
            std::string(TotalsRow(240).data(), TotalsRow(240).size()) + "\r\n";
  Append(1, others);
  EXPECT_EQ(RunClean().status, 1);
  EXPECT_EQ(ReadFileBytes(ReportPath(1)), initial_[1] + others + job.blocks[1]);
}

// A note appended behind a torn block longer than 4 KiB is another
// program's: the run refuses, cuts nothing, says where, and keeps the
// journal.
TEST_F(InterruptedRunBytesTest, NoteBehindATornBlockRefusesTheRun) {
  KillAt("writev out/logfile.0", 2);
  ASSERT_FALSE(HasFailure());
  const std::string torn = ReadFileBytes(ReportPath(0));
  ASSERT_GT(torn.size(), initial_[0].size() + kBlockStartBytes);
  Append(0, "the user's note\n");
  const ToolResult r = RunClean();
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find(
      "zuduvora: out/logfile.0: ab Byte " +
      std::to_string(torn.rfind('\n') + 1) +
      " stehen Zeilen, die nicht von diesem Programm sind; nichts wurde "
      "abgeschnitten\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFileBytes(ReportPath(0)), torn + "the user's note\n");
  EXPECT_TRUE(JournalLeft() && !JournalEmpty());
}

// A power loss that kept a report's size but not its data leaves zeros
// where the run wrote: they are the run's, and cut.
TEST_F(InterruptedRunBytesTest, ZerosOfAPowerLossAreCut) {
  for (const size_t kept : {size_t{0}, size_t{100}, kBlockStartBytes + 5000}) {
    SCOPED_TRACE(kept);
    const Job job = KillAt("writev out/logfile.0", 2);
    ASSERT_FALSE(HasFailure());
    std::string torn = ReadFileBytes(ReportPath(0));
    const size_t from = initial_[0].size() + kept;
    ASSERT_LT(from, torn.size());
    std::fill(torn.begin() + static_cast<long>(from), torn.end(), '\0');
    WriteFileBytes(ReportPath(0), torn);
    EXPECT_EQ(RunClean().status, 1);
    EXPECT_EQ(ReadFileBytes(ReportPath(0)), initial_[0] + job.blocks[0]);
  }
}

}  // namespace
}  // namespace zuduvora
