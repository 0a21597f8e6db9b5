#include "report/write_scheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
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
    EXPECT_THROW(CaptureStdout([&] {
                   (void)WriteReports(Path{TextLine(dir), dir}, 1, failing);
                 }),
                 platform::Fault);
    EXPECT_EQ(ReadFileBytes(dir + "logfile.0"), "earlier\r\n");
    EXPECT_FALSE(FileExists(dir + "logfile.1"));
    EXPECT_FALSE(FileExists(dir + ".logfile.journal"));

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

}  // namespace
}  // namespace zuduvora
