#include "app/pipeline.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calllog/log_parts.h"
#include "calllog/sequential_model.h"
#include "capture_stdout.h"
#include "expected_output.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/stop_signals.h"
#include "report/report_files.h"
#include "report/write_and_end.h"
#include "scoped_temp_dir.h"
#include "string_source.h"

namespace zuduvora {
namespace {

using test::CaptureStdout;
using test::FileExists;
using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr uint64_t kPartBytes = 1024;

// A state of two reports in two slots, parts 0 to `made` - 1 made, each
// with text for both reports, and joined.
RunState StateOf(size_t made, bool fills = false) {
  RunState s(2, 2, fills);
  s.NextMake = made;
  s.Joined = made;
  s.Filled = fills ? made : 0;
  for (size_t p = 0; p < made; ++p) {
    s.Parts[s.SlotOf(p)].Made = true;
    s.Parts[s.SlotOf(p)].WithText = 3;
  }
  return s;
}

RunState Open(RunState s) {
  s.Stage = RunStage::kOpen;
  return s;
}

RunState Finished(RunState s, size_t end) {
  s.End = end;
  s.Finished = true;
  s.Outcome.Announced = s.Stage == RunStage::kOpen;
  return s;
}

// Which step comes next, from the rules that bound the slots, keep each
// report in part order and open the reports once before the first write.
TEST(DecideStepTest, ChoosesTheNextStep) {
  auto at = [](RunState s, auto change) {
    change(s);
    return s;
  };
  constexpr bool kMain = true, kOther = false;
  const struct {
    const char* name;
    RunState state;
    bool main;
    Step step;
  } cases[] = {
      {"nothing made yet", StateOf(0), kOther, {StepKind::kMake}},
      {"a made part is joined first",
       at(StateOf(1), [](RunState& s) { s.Joined = 0; }),
       kOther,
       {StepKind::kJoin}},
      {"a slot is free: no opening yet", StateOf(1), kMain, {StepKind::kMake}},
      {"every slot holds text: the reports are opened",
       StateOf(2),
       kMain,
       {StepKind::kOpen}},
      {"every slot holds text: no part is made beyond the slots",
       StateOf(2),
       kOther,
       {StepKind::kWait}},
      {"text waits for the reports to be open",
       at(StateOf(1), [](RunState& s) { s.NextMake = 2; }),
       kOther,
       {StepKind::kWait}},
      {"an empty batch passes before the reports are open",
       at(StateOf(1), [](RunState& s) { s.Parts[0].WithText = 2; }),
       kOther,
       {StepKind::kWrite, 0}},
      {"an open report writes its next part",
       Open(StateOf(2)),
       kOther,
       {StepKind::kWrite, 0}},
      {"a report's next part must be made, whatever is made after it",
       at(Open(StateOf(0)),
          [](RunState& s) {
            s.NextMake = 2;
            s.Parts[1].Made = true;
          }),
       kOther,
       {StepKind::kWait}},
      {"a busy report is left to its thread",
       at(Open(StateOf(1)), [](RunState& s) { s.Report[0].Busy = true; }),
       kOther,
       {StepKind::kWrite, 1}},
      {"a slot is freed once every report wrote its part",
       at(Open(StateOf(2)),
          [](RunState& s) { s.Report[0].Next = s.Report[1].Next = 1; }),
       kOther,
       {StepKind::kFree}},
      {"no slot is freed before every report wrote its part",
       at(Open(StateOf(2)),
          [](RunState& s) {
            s.Report[0].Next = 2;
            s.Report[1].Busy = true;
          }),
       kOther,
       {StepKind::kWait}},
      {"a part beyond the end is freed once made",
       at(Finished(Open(StateOf(2)), 1),
          [](RunState& s) {
            s.Joined = s.Freed = 1;
            s.Parts[0].Made = false;
            s.Report[0].Next = s.Report[1].Next = 1;
            s.Report[0].Busy = s.Report[1].Busy = true;
          }),
       kOther,
       {StepKind::kFree}},
      {"every part joined: the read ends",
       at(Open(StateOf(1)), [](RunState& s) { s.End = 1; }),
       kMain,
       {StepKind::kFinishRead}},
      {"the last batch waits for the last rows",
       at(Open(StateOf(1)), [](RunState& s) { s.End = 1; }),
       kOther,
       {StepKind::kWait}},
      {"a second name writes its last batch into memory",
       at(Open(StateOf(1)),
          [](RunState& s) {
            s.End = 1;
            s.Report[1].SharesWith = 0;
          }),
       kOther,
       {StepKind::kWrite, 1}},
      {"the read ended: the reports are opened",
       Finished(StateOf(1), 1),
       kMain,
       {StepKind::kOpen}},
      {"the caller's thread announces report 0",
       at(Finished(Open(StateOf(1)), 1),
          [](RunState& s) { s.Outcome.Announced = false; }),
       kMain,
       {StepKind::kAnnounce}},
      {"the last rows go with the last batch",
       Finished(Open(StateOf(1)), 1),
       kOther,
       {StepKind::kWriteLast, 0}},
      {"a second name's last rows wait for the earlier report",
       at(Finished(Open(StateOf(1)), 1),
          [](RunState& s) {
            s.Report[0].Busy = true;
            s.Report[1].SharesWith = 0;
            s.Report[1].Next = 1;
          }),
       kOther,
       {StepKind::kWait}},
      {"a second name's last rows follow the earlier report's",
       at(Finished(Open(StateOf(1)), 1),
          [](RunState& s) {
            s.Report[0].Closed = true;
            s.Report[1].SharesWith = 0;
            s.Report[1].Next = 1;
          }),
       kOther,
       {StepKind::kWriteLast, 1}},
      {"dropped: text passes unwritten",
       at(StateOf(1), [](RunState& s) { s.Stage = RunStage::kDropped; }),
       kOther,
       {StepKind::kWrite, 0}},
      {"the caller's thread fills the stream",
       StateOf(0, true),
       kMain,
       {StepKind::kFill}},
      {"no part is made before it is filled",
       StateOf(0, true),
       kOther,
       {StepKind::kWait}},
      {"the caller's thread fills before it makes",
       at(StateOf(0, true),
          [](RunState& s) {
            s.Filled = 1;
            s.Helpers = 1;
          }),
       kMain,
       {StepKind::kFill}},
      {"a full stream's slots: the caller's thread waits for a free one",
       at(Open(StateOf(0, true)),
          [](RunState& s) {
            s.Filled = 2;
            s.Helpers = 1;
          }),
       kMain,
       {StepKind::kWait}},
      {"the caller's thread makes when no one helps",
       at(Open(StateOf(0, true)), [](RunState& s) { s.Filled = 2; }),
       kMain,
       {StepKind::kMake}},
      {"a Ctrl-Z ended a stream: the caller's thread writes",
       [] {
         // Part 2 holds the Ctrl-Z, part 1 is being made.
         RunState s(1, 3, true);
         s.Filled = s.NextMake = s.End = 3;
         s.Joined = 1;
         s.Parts[0] = s.Parts[2] = {true, 1, nullptr};
         s.Stage = RunStage::kOpen;
         s.Helpers = 1;
         return s;
       }(),
       kMain,
       {StepKind::kWrite, 0}},
      {"nothing is filled once the end is known",
       at(Finished(Open(StateOf(1, true)), 1),
          [](RunState& s) { s.Report[0].Busy = s.Report[1].Busy = true; }),
       kMain,
       {StepKind::kWait}},
      {"a stop ends every thread",
       at(StateOf(1), [](RunState& s) { s.Stopped = true; }),
       kOther,
       {StepKind::kDone}},
      {"dropped and read: done",
       at(Finished(StateOf(1), 1),
          [](RunState& s) { s.Stage = RunStage::kDropped; }),
       kOther,
       {StepKind::kDone}},
      {"every report closed: done",
       at(Finished(Open(StateOf(1)), 1),
          [](RunState& s) {
            s.Report[0].Closed = s.Report[1].Closed = true;
            s.Report[0].Next = s.Report[1].Next = 1;
          }),
       kMain,
       {StepKind::kDone}},
  };
  for (const auto& c : cases) {
    const Step step = DecideStep(c.state, c.main);
    EXPECT_EQ(step.Kind, c.step.Kind) << c.name;
    EXPECT_EQ(step.Report, c.step.Report) << c.name;
  }
}

// The log `log` read at offsets; a read that reaches `fail_from` raises
// the input/output fault.  With `wait_from` below it, a read at or after
// `wait_from` first waits, two seconds at most, until one did.
class LogAt final : public platform::PositionedSource {
 public:
  LogAt(const std::string& log, uint64_t fail_from,
        uint64_t wait_from = UINT64_MAX)
      : log_(log), fail_from_(fail_from), wait_from_(wait_from) {}
  size_t ReadAt(char* buffer, size_t capacity, uint64_t offset) const override {
    if (offset >= log_.size()) return 0;
    const size_t n = std::min<size_t>(capacity, log_.size() - offset);
    if (offset + n > fail_from_) {
      failed_ = true;
      platform::RaiseFault(platform::FaultKind::kInOutError);
    }
    if (offset + n > wait_from_) {
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!failed_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::copy_n(log_.data() + offset, n, buffer);
    return n;
  }

 private:
  const std::string& log_;
  const uint64_t fail_from_, wait_from_;
  mutable std::atomic<bool> failed_{false};
};

// `text` as a stream; Furthest() is how far it was read.
class StreamOf final : public platform::ByteSource {
 public:
  explicit StreamOf(std::string text) : text_(std::move(text)) {}
  size_t Read(char* buffer, size_t capacity) override {
    const size_t n = std::min(capacity, text_.size() - at_);
    std::copy_n(text_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }
  size_t Furthest() const { return at_; }

 private:
  std::string text_;
  size_t at_ = 0;
};

// `lines` lines, line i a call of MSN i % reports, outgoing but where
// (i / 16 + i) % 3 == 1, so that some parts hold no call of some MSNs.
std::string MakeLog(int reports, int lines, int outgoing_below = INT32_MAX) {
  std::string log;
  for (int i = 0; i < lines; ++i) {
    const bool out = (i / 16 + i) % 3 != 1 && i < outgoing_below;
    log += test::Call(std::to_string(i % reports), std::to_string(i % 7),
                      out ? "OUT" : "IN") +
           "\r\n";
  }
  return log;
}

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() : dir_(tmp_.path() + "/"), log_path_(tmp_.File("log")) {}
  // A pipeline that waits for ever ends the tests, as a failure.
  void SetUp() override { ::alarm(60); }
  void TearDown() override { ::alarm(0); }

  // Writes reports 0 to `highest` into dir_ from `parts`, the parts of the
  // log in log_path_, `size` bytes long (-1 for a stream).
  ReportsWritten Write(LogParts& parts, int highest, int64_t size) {
    platform::InputFile log;
    EXPECT_TRUE(log.Open(log_path_).ok());
    const Path input{TextLine(log_path_), log_path_};
    std::optional<SharedProgress> progress;
    Pipeline pipeline(input, log, size, parts, progress);
    ReportsWritten written = ReportsWritten::kEnded;
    CaptureStdout([&] {
      written =
          test::WriteAndEnd(Path{TextLine(dir_), dir_}, highest, pipeline);
    });
    return written;
  }

  // Writes `log` through its parts, read at offsets as planned.
  ReportsWritten WriteLog(const std::string& log, int highest,
                          const ReadPlan& plan, uint64_t fail_from = UINT64_MAX,
                          uint64_t wait_from = UINT64_MAX) {
    WriteFileBytes(log_path_, log);
    const LogAt at(log, fail_from, wait_from);
    LogParts parts(at, log.size(), plan, highest, nullptr);
    return Write(parts, highest, static_cast<int64_t>(log.size()));
  }

  // Report n's block of `log`, read from start to end.
  static std::string Block(const std::string& log, int n) {
    test::StringSource source(log, log.size() + 1);
    const test::SequentialRead read = test::ReadSequentially(source, 9);
    return test::Block(read.Calls[n], read.Sums.ChargeTotal(n));
  }

  // The run failed with a fault and left logfile.0 as it was.
  void ExpectRolledBack(const std::function<ReportsWritten()>& write) {
    EXPECT_THROW(write(), platform::Fault);
    EXPECT_EQ(ReadFileBytes(dir_ + "logfile.0"), "earlier\r\n");
    EXPECT_FALSE(FileExists(dir_ + "logfile.1"));
    EXPECT_FALSE(FileExists(dir_ + ".logfile.journal"));
  }

  test::ScopedTempDir tmp_;
  const std::string dir_;
  const std::string log_path_;
};

// Each report gets its batches in order, whatever thread makes or writes
// them, with the reports opened once every slot is full.
TEST_F(PipelineTest, BatchesGoOutInOrderFromBoundedSlots) {
  const std::string log = MakeLog(4, 2700);  // about 200 parts
  for (const size_t threads : {size_t{1}, size_t{2}, size_t{8}}) {
    for (const size_t slots : {size_t{1}, size_t{2}, size_t{5}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " +
                   std::to_string(slots) + " slots");
      for (int n = 0; n < 4; ++n) {
        ::unlink((dir_ + "logfile." + std::to_string(n)).c_str());
      }
      ASSERT_EQ(WriteLog(log, 3, {kPartBytes, threads, slots, 64}),
                ReportsWritten::kWritten);
      for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(ReadFileBytes(dir_ + "logfile." + std::to_string(n)),
                  Block(log, n))
            << n;
      }
    }
  }
}

// A fault in a part before the end of the log rolls the run back, though
// earlier parts were written; one in a part after the end changes nothing.
TEST_F(PipelineTest, FaultInAPartCountsOnlyBeforeTheEnd) {
  WriteFileBytes(dir_ + "logfile.0", "earlier\r\n");
  const std::string log = MakeLog(2, 1400);  // about 100 parts
  // Calls up to part 40, lines of no report to the Ctrl-Z in part 49.
  std::string ended = MakeLog(2, 2000, 40 * kPartBytes / 75);
  ended.resize(49 * kPartBytes + 100);
  ended += "\x1a" + log;
  for (const size_t threads : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ExpectRolledBack([&] {
      return WriteLog(log, 1, {kPartBytes, threads, 2, 64}, 50 * kPartBytes);
    });
    // On several threads the part after the end fails before the end is
    // known: the Ctrl-Z part waits for that.
    const uint64_t wait_from = threads == 1 ? UINT64_MAX : 49 * kPartBytes;
    ASSERT_EQ(WriteLog(ended, 1, {kPartBytes, threads, 8, 64}, 51 * kPartBytes,
                       wait_from),
              ReportsWritten::kWritten);
    EXPECT_EQ(ReadFileBytes(dir_ + "logfile.0"),
              "earlier\r\n" + Block(ended, 0));
    EXPECT_EQ(ReadFileBytes(dir_ + "logfile.1"), Block(ended, 1));
    WriteFileBytes(dir_ + "logfile.0", "earlier\r\n");
    ::unlink((dir_ + "logfile.1").c_str());
  }
}

// A report that is a second name of an earlier one (logfile.1, a link to
// logfile.0) gets its block behind that report's whole block, its heading
// once, whether it has calls or none.
TEST_F(PipelineTest, SecondNameGoesBehindTheEarlierBlock) {
  ASSERT_EQ(::symlink("logfile.0", (dir_ + "logfile.1").c_str()), 0);
  const struct {
    const char* name;
    std::string log;
  } cases[] = {
      {"calls in most parts", MakeLog(2, 60)},
      {"no calls", MakeLog(1, 60)},
  };
  for (const auto& c : cases) {
    for (const size_t threads : {size_t{1}, size_t{3}}) {
      for (const size_t slots : {size_t{1}, size_t{5}}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) +
                     " threads, " + std::to_string(slots) + " slots");
        WriteFileBytes(dir_ + "logfile.0", "earlier\r\n");
        ASSERT_EQ(WriteLog(c.log, 1, {kPartBytes, threads, slots, 64}),
                  ReportsWritten::kWritten);
        EXPECT_EQ(ReadFileBytes(dir_ + "logfile.0"),
                  "earlier\r\n" + Block(c.log, 0) + Block(c.log, 1));
      }
    }
  }
}

// A fault while a part of a stream is filled stops the run before the
// part is made: nothing is written.
TEST_F(PipelineTest, FaultInAFillRollsTheRunBack) {
  WriteFileBytes(dir_ + "logfile.0", "earlier\r\n");
  const std::string log = MakeLog(2, 100);
  WriteFileBytes(log_path_, log);
  for (const size_t threads : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    test::StringSource stream(log, log.size());
    stream.ForceError(4);  // part 3's
    LogParts parts(stream, {kPartBytes, threads, 2, 64}, 1, nullptr);
    ExpectRolledBack([&] { return Write(parts, 1, -1); });
  }
}

// Once the part that ends the log is made, the stream is read no further
// (a terminal would wait for more), though the stream has more and slots
// become free: here as report 1, a second name of report 0, writes its
// last batch.
TEST_F(PipelineTest, NothingIsFilledOnceTheLogHasEnded) {
  ASSERT_EQ(::symlink("logfile.0", (dir_ + "logfile.1").c_str()), 0);
  std::string log = MakeLog(2, 30);
  log.resize(kPartBytes - 300);  // the Ctrl-Z in part 0
  log += "\x1a";
  WriteFileBytes(log_path_, log);
  StreamOf stream(log + MakeLog(2, 200));
  LogParts parts(stream, {kPartBytes, 1, 3, 64}, 1, nullptr);
  ASSERT_EQ(Write(parts, 1, -1), ReportsWritten::kWritten);
  // The three slots were filled before part 0 was made, and no more.
  EXPECT_LE(stream.Furthest(), 3 * kPartBytes + 512);
  EXPECT_EQ(ReadFileBytes(dir_ + "logfile.0"), Block(log, 0) + Block(log, 1));
}

// A stop signal pending as the pipeline begins ends it on every thread, the
// read cut short, with no report opened.
TEST_F(PipelineTest, PendingStopSignalEndsTheReadOnEveryThread) {
  const std::string log = MakeLog(2, 60);
  WriteFileBytes(log_path_, log);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::CatchStopSignals();
    platform::InputFile file;
    if (!file.Open(log_path_).ok()) ::_exit(2);
    const Path input{TextLine(log_path_), log_path_};
    std::optional<SharedProgress> progress;
    LogParts parts(file, log.size(), {kPartBytes, 3, 8, 64}, 1, nullptr);
    Pipeline pipeline(input, file, static_cast<int64_t>(log.size()), parts,
                      progress);
    ReportTransaction run(dir_);
    platform::Console console;
    ::raise(SIGINT);
    const WriteOutcome outcome =
        pipeline.Write(run, Path{TextLine(dir_), dir_}, console);
    const bool opened = ::access((dir_ + "logfile.0").c_str(), F_OK) == 0;
    ::_exit(!outcome.Announced && outcome.Whole == 0 && !opened ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zuduvora
