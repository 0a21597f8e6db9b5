#include "report/write_scheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture_stdout.h"
#include "platform/fault.h"
#include "report/report_files.h"
#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::CaptureStdout;
using test::FileExists;
using test::ReadFileBytes;
using test::ScopedTempDir;
using test::WriteFileBytes;

class WriteSchedulerTest : public ::testing::Test {
 protected:
  // Writes `text` to one report in `dir`, which holds "earlier\r\n", and
  // expects the fault it raises to roll the run back.
  void ExpectFaultRollsBack(const std::string& dir, BatchSource& text) {
    EXPECT_THROW(CaptureStdout([&] {
                   (void)WriteReports(Path{TextLine(dir), dir}, 1, text);
                 }),
                 platform::Fault);
    EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier\r\n");
    EXPECT_FALSE(FileExists(dir + "logfile.1"));
    EXPECT_FALSE(FileExists(dir + ".logfile.journal"));
  }

  ScopedTempDir tmp_;
};

// Text made in parts, as the log is read: part p holds, for report n, the
// line "n p" (none where (n + p) % 3 == 1, so that some batches are
// empty).  It checks that no more parts are held than there are slots, and
// can raise a fault in one part and end the text early.
class PartedText final : public BatchSource {
 public:
  PartedText(int reports, size_t parts, size_t slots, size_t threads)
      : reports_(reports),
        parts_(parts),
        slots_(slots),
        threads_(threads),
        lines_(slots, std::vector<std::string>(reports)),
        pieces_(slots, std::vector<std::string_view>(reports)) {}

  size_t Threads() const override { return threads_; }
  size_t Slots() const override { return slots_; }
  Made Make(size_t slot, size_t part) override {
    if (held_.fetch_add(1) + 1 > slots_) too_many_ = true;
    if (part == failing_part) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        failing_entered_ = true;
      }
      entered_.notify_all();
      platform::RaiseFault(platform::FaultKind::kInOutError);
    }
    if (part >= parts_) return Made::kNone;
    for (int n = 0; n < reports_; ++n) {
      lines_[slot][n] = HasLine(n, part) ? std::to_string(n) + " " +
                                               std::to_string(part) + "\r\n"
                                         : "";
      pieces_[slot][n] = lines_[slot][n];
    }
    if (part + 1 != ending_part) return Made::kPart;
    // The part after the end is made, and fails, before the end is known.
    if (failing_part == ending_part) {
      std::unique_lock<std::mutex> lock(mutex_);
      entered_.wait(lock, [&] { return failing_entered_; });
    }
    return Made::kLast;
  }
  std::span<const std::string_view> Batch(size_t slot, int n) override {
    return {&pieces_[slot][n], lines_[slot][n].empty() ? 0u : 1u};
  }
  size_t MostPieces() const override { return 1; }
  void Free(size_t) override { held_.fetch_sub(1); }
  bool Finish() override { return true; }
  uint64_t BlockBytes(int n) const override { return Block(n).size(); }
  std::string_view Head(int) const override { return "head\r\n"; }
  std::string_view Tail(int) const override { return "tail\r\n"; }

  // What report n's block must be.
  std::string Block(int n) const {
    std::string block = "head\r\n";
    for (size_t p = 0; p < std::min(parts_, ending_part); ++p) {
      if (HasLine(n, p)) {
        block += std::to_string(n) + " " + std::to_string(p) + "\r\n";
      }
    }
    return block + "tail\r\n";
  }

  size_t failing_part = SIZE_MAX;
  size_t ending_part = SIZE_MAX;  // makes part - 1 the last
  size_t empty_from = SIZE_MAX;   // parts without lines
  bool too_many_ = false;

 private:
  bool HasLine(int n, size_t part) const {
    return (n + part) % 3 != 1 && part < empty_from;
  }

  const int reports_;
  const size_t parts_, slots_, threads_;
  std::vector<std::vector<std::string>> lines_;
  std::vector<std::vector<std::string_view>> pieces_;
  std::atomic<size_t> held_{0};
  std::mutex mutex_;
  std::condition_variable entered_;
  bool failing_entered_ = false;
};

// Each report gets its batches in order, whatever thread makes or writes
// them, never with more parts held than there are slots; the reports are
// opened once every slot is full, before the text ends.
TEST_F(WriteSchedulerTest, BatchesGoOutInOrderFromBoundedSlots) {
  const std::string dir = tmp_.path() + "/";
  for (const size_t threads : {size_t{1}, size_t{2}, size_t{8}}) {
    for (const size_t slots : {size_t{1}, size_t{2}, size_t{5}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " +
                   std::to_string(slots) + " slots");
      for (int n = 0; n < 4; ++n) {
        ::unlink((dir + "logfile." + std::to_string(n)).c_str());
      }
      PartedText text(4, 200, slots, threads);
      ReportsWritten written = ReportsWritten::kEnded;
      CaptureStdout([&] {
        written = WriteReports(Path{TextLine(dir), dir}, 3, text);
      });
      ASSERT_EQ(written, ReportsWritten::kWritten);
      EXPECT_FALSE(text.too_many_);
      for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(ReadFileBytes(dir + "logfile." + std::to_string(n)),
                  text.Block(n))
            << n;
      }
    }
  }
}

// A fault in a part before the end of the text rolls the run back, though
// earlier parts were written; one in a part after the end changes nothing.
TEST_F(WriteSchedulerTest, FaultInAPartCountsOnlyBeforeTheEnd) {
  const std::string dir = tmp_.path() + "/";
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  for (const size_t threads : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    PartedText failing(2, 100, 2, threads);
    failing.failing_part = 50;
    ExpectFaultRollsBack(dir, failing);

    PartedText ended(2, 100, threads == 1 ? 2 : 8, threads);
    ended.ending_part = 50;
    // On one thread the part after the end is never made; on several, it
    // is made and fails while the last one is made, before the end is
    // known.  Parts from 40 on hold no lines, so that they pass before the
    // last is made.
    ended.failing_part = threads == 1 ? SIZE_MAX : 50;
    ended.empty_from = 40;
    ReportsWritten written = ReportsWritten::kEnded;
    CaptureStdout([&] {
      written = WriteReports(Path{TextLine(dir), dir}, 1, ended);
    });
    EXPECT_EQ(written, ReportsWritten::kWritten);
    EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier\r\n" + ended.Block(0));
    EXPECT_EQ(ReadFileBytes(dir + "logfile.1"), ended.Block(1));
    WriteFileBytes(dir + "logfile.0", "earlier\r\n");
    ::unlink((dir + "logfile.1").c_str());
  }
}

// Text given as a table: report n's line in part p is rows[p][n], none
// where it is "".  When it fills, each part is first filled, as a stream is
// read that always has more: a fill can raise a fault, and a part can end
// the text.
class TableText final : public BatchSource {
 public:
  TableText(std::vector<std::vector<std::string_view>> rows, size_t slots,
            size_t threads, bool fills = false)
      : rows_(std::move(rows)),
        slots_(slots),
        threads_(threads),
        fills_(fills),
        pieces_(slots, std::vector<std::string_view>(rows_[0].size())) {}

  size_t Threads() const override { return threads_; }
  size_t Slots() const override { return slots_; }
  bool Fills() const override { return fills_; }
  bool Fill(size_t, size_t part) override {
    if (end_made_) filled_after_the_end = true;
    if (part == failing_fill) {
      platform::RaiseFault(platform::FaultKind::kInOutError);
    }
    return true;
  }
  Made Make(size_t slot, size_t part) override {
    if (part >= rows_.size()) return Made::kNone;
    for (size_t n = 0; n < pieces_[slot].size(); ++n) {
      pieces_[slot][n] = rows_[part][n];
    }
    if (part + 1 != ending_part) return Made::kPart;
    end_made_ = true;
    return Made::kLast;
  }
  std::span<const std::string_view> Batch(size_t slot, int n) override {
    return {&pieces_[slot][n], pieces_[slot][n].empty() ? 0u : 1u};
  }
  size_t MostPieces() const override { return 1; }
  bool Finish() override { return true; }
  uint64_t BlockBytes(int n) const override { return Block(n).size(); }
  std::string_view Head(int n) const override { return heads_[n]; }
  std::string_view Tail(int) const override { return "tail\r\n"; }

  // What report n's block must be.
  std::string Block(int n) const {
    std::string block(heads_[n]);
    for (size_t p = 0; p < std::min(rows_.size(), ending_part); ++p) {
      block += rows_[p][n];
    }
    return block + "tail\r\n";
  }

  size_t failing_fill = SIZE_MAX;
  size_t ending_part = SIZE_MAX;  // makes part - 1 the last
  // A part was filled once the part that ends the text was made (on one
  // thread, where nothing fills while a part is made).
  std::atomic<bool> filled_after_the_end{false};

 private:
  const std::vector<std::vector<std::string_view>> rows_;
  const size_t slots_, threads_;
  const bool fills_;
  std::vector<std::vector<std::string_view>> pieces_;
  const std::array<std::string_view, 3> heads_{"head 0\r\n", "head 1\r\n",
                                               "head 2\r\n"};
  std::atomic<bool> end_made_{false};
};

// A report that is a second name of an earlier one (logfile.1, a link to
// logfile.0) gets its block behind that report's whole block, its heading
// once, whether it has lines or none, and whether the earlier report is
// still written when its own batches are all made.
TEST_F(WriteSchedulerTest, SecondNameGoesBehindTheEarlierBlock) {
  const std::string dir = tmp_.path() + "/";
  ASSERT_EQ(::symlink("logfile.0", (dir + "logfile.1").c_str()), 0);
  const struct {
    const char* name;
    std::vector<std::vector<std::string_view>> rows;
  } cases[] = {
      {"lines in every part",
       {{"a 0\r\n", "b 0\r\n"}, {"a 1\r\n", "b 1\r\n"}, {"a 2\r\n", ""}}},
      {"no lines", {{"a 0\r\n", ""}, {"a 1\r\n", ""}, {"a 2\r\n", ""}}},
  };
  for (const auto& c : cases) {
    for (const size_t threads : {size_t{1}, size_t{3}}) {
      for (const size_t slots : {size_t{1}, size_t{5}}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) +
                     " threads, " + std::to_string(slots) + " slots");
        WriteFileBytes(dir + "logfile.0", "earlier\r\n");
        TableText text(c.rows, slots, threads);
        ReportsWritten written = ReportsWritten::kEnded;
        CaptureStdout([&] {
          written = WriteReports(Path{TextLine(dir), dir}, 1, text);
        });
        ASSERT_EQ(written, ReportsWritten::kWritten);
        EXPECT_EQ(ReadFileBytes(dir + "logfile.0"),
                  "earlier\r\n" + text.Block(0) + text.Block(1));
      }
    }
  }
}

// A fault while a part is filled stops the run before the part is made:
// nothing is written.
TEST_F(WriteSchedulerTest, FaultInAFillRollsTheRunBack) {
  const std::string dir = tmp_.path() + "/";
  WriteFileBytes(dir + "logfile.0", "earlier\r\n");
  const std::vector<std::vector<std::string_view>> rows(6, {"a\r\n", "b\r\n"});
  for (const size_t threads : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TableText text(rows, 2, threads, /*fills=*/true);
    text.failing_fill = 3;
    ExpectFaultRollsBack(dir, text);
  }
}

// Once the part that ends the text is made, the stream is read no further
// (a terminal would wait for more), though the stream has more and slots
// become free: here as report 1, a second name of report 0, writes its
// last batch.
TEST_F(WriteSchedulerTest, NothingIsFilledOnceTheTextHasEnded) {
  const std::string dir = tmp_.path() + "/";
  ASSERT_EQ(::symlink("logfile.0", (dir + "logfile.1").c_str()), 0);
  const std::vector<std::vector<std::string_view>> rows(6, {"a\r\n", "b\r\n"});
  TableText text(rows, 3, 1, /*fills=*/true);
  text.ending_part = 2;
  ReportsWritten written = ReportsWritten::kEnded;
  CaptureStdout([&] {
    written = WriteReports(Path{TextLine(dir), dir}, 1, text);
  });
  ASSERT_EQ(written, ReportsWritten::kWritten);
  EXPECT_FALSE(text.filled_after_the_end);
  EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), text.Block(0) + text.Block(1));
}

}  // namespace
}  // namespace zuduvora
