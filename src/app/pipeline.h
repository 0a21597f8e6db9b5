// The run's pipeline: the log is read in parts on every core, each part's
// calls of an MSN are a batch of that MSN's report, and each report's
// batches are appended under the transaction as they are made, the reports
// side by side, each in log order.  A report's block is its heading, its
// batches and its last rows; a report that is a second name of an earlier
// one collects its block in memory and writes it behind that one's.  Every
// report is opened before any is written.  At most Slots parts are made and
// not yet freed at once.  Threads take steps under one lock; which step is
// next is DecideStep's, a pure function of the run's state.

#ifndef ZUDUVORA_APP_PIPELINE_H_
#define ZUDUVORA_APP_PIPELINE_H_

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calllog/log_parts.h"
#include "calllog/read_progress.h"
#include "platform/file.h"
#include "report/report_files.h"
#include "text/msn_index.h"
#include "text/path.h"

namespace zuduvora {

struct PartState {
  bool Made = false;
  uint32_t WithText = 0;     // bit n: report n's batch holds text
  std::exception_ptr Error;  // of filling or making it
};

struct ReportState {
  size_t Next = 0;    // parts below are written, or passed as empty
  bool Busy = false;  // a thread writes it
  bool HeadWritten = false;
  bool Closed = false;  // its last rows are written and synced, or failed
  bool Whole = false;   // its whole block is written and synced
  int SharesWith = -1;  // the earlier report whose file this is too, once open
  uint64_t CallBytes = 0;  // of its batches in the parts joined
  // The block's first bytes, for the journal; while Holds, those made so
  // far, not yet written.
  std::string Lead;
  bool Holds = false;
  std::string Behind;      // a second name's block, kept for behind the earlier
  std::vector<std::string_view> Pieces;  // of one write
};

enum class RunStage {
  kNotOpen,  // no report is open: batches with text wait
  kOpen,     // the batches are written
  kDropped,  // refused or failed: the batches are passed unwritten
};

struct RunState {
  RunState(int reports, size_t slots, bool fills)
      : Reports(reports), Slots(slots), Fills(fills), Parts(slots) {}

  size_t SlotOf(size_t part) const { return part % Slots; }
  // For parts not yet freed.
  bool IsMade(size_t part) const {
    return part < NextMake && Parts[SlotOf(part)].Made;
  }
  bool HasText(size_t part, int n) const {
    return (Parts[SlotOf(part)].WithText >> n & 1) != 0;
  }
  // Whether part `part` may take a slot.
  bool HasRoom(size_t part) const { return part < Freed + Slots; }

  const int Reports;
  const size_t Slots;
  const bool Fills;              // each part is first filled from a stream
  size_t Helpers = 0;            // threads besides the caller's that take steps
  std::vector<PartState> Parts;  // by slot
  size_t Filled = 0;             // parts below are filled
  size_t NextMake = 0;
  size_t End = SIZE_MAX;  // parts from here on hold nothing of the log
  size_t Joined = 0;
  size_t Freed = 0;
  std::array<ReportState, kMsnIndexCount> Report;
  RunStage Stage = RunStage::kNotOpen;
  bool Finished = false;  // the read has ended, and the run goes on
  bool Stopped = false;   // the run ends without writing more
  WriteOutcome Outcome;   // but for Whole
};

enum class StepKind {
  kJoin,        // add part Joined to the log's sums, or stop at its fault
  kFree,        // free part Freed's slot
  kFinishRead,  // the end of the read: its checks and console lines
  kOpen,        // begin the transaction and open every report
  kAnnounce,    // announce report 0
  kFill,        // fill part Filled from the stream
  kWriteLast,   // write report Report's last rows (and last batch), sync
  kWrite,       // write report Report's batches from part Next on, or pass
                // them, as far as they are made
  kMake,        // make part NextMake
  kWait,        // until another thread's step changes the state
  kDone,
};

struct Step {
  StepKind Kind;
  int Report = -1;
};

// The next step of the caller's thread (`main`) or another: joins and frees
// first, then the caller's own steps (the end of the read, the opening,
// the announcement, filling), then last rows, batches and making.  While
// the caller's thread fills from a stream and others help, it leaves last
// rows, batches and making to them.
Step DecideStep(const RunState& state, bool main);

// The blocks of the reports that `parts` evaluates, made from the parts of
// the log `log` (`size` bytes when reading began, -1 for a stream) opened
// from `input_path`; `progress` is erased at the end of the read.  Every
// argument must outlive the pipeline.  A fault while a part is made, a
// second name's block is kept, or at the end of the read stops every
// thread and is kept in the outcome (a fault in a part after the end of
// the log counts for nothing); a failed write or sync drops every batch
// not yet written.
//
// The end of the read shows what ShowLogRead shows, then "Die Datei:
// <input_path> wurde gepr\x81" "ft." and an empty line; a log changed since
// it was opened raises the input/output fault, an overflowing total the
// overflow fault.
class Pipeline final : public BlockWriter {
 public:
  Pipeline(const Path& input_path, platform::InputFile& log, int64_t size,
           LogParts& parts, std::optional<SharedProgress>& progress);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Runs on parts.Plan().Threads threads, the caller's among them.
  WriteOutcome Write(ReportTransaction& run, const Path& output_dir,
                     platform::Console& console) override;

 private:
  // On the caller's thread when `main`.
  void Work(bool main);
  // With the lock held, let go of while it reads, writes or waits.
  void Take(const Step& step, std::unique_lock<std::mutex>& lock);
  void Join();
  void Fill(std::unique_lock<std::mutex>& lock);
  void Make(std::unique_lock<std::mutex>& lock);
  void FinishRead(std::unique_lock<std::mutex>& lock);
  bool EndRead();
  void Open(std::unique_lock<std::mutex>& lock);
  void CheckLog();
  [[noreturn]] void RaiseChanged();
  void WriteBatches(int n, std::unique_lock<std::mutex>& lock);
  void GatherBatch(int n, bool batch);
  void WriteLast(int n, std::unique_lock<std::mutex>& lock);
  bool Hold(int n, bool last, bool* ok);
  bool BeginRun();
  // Ends every thread at its next step, keeping the first fault that ends
  // the run.
  void Stop(std::exception_ptr error);

  const Path& input_path_;
  platform::InputFile& log_;
  const int64_t size_;
  LogParts& parts_;
  std::optional<SharedProgress>& progress_;
  const std::string head_;
  std::array<std::string, kMsnIndexCount> tails_;
  ReportTransaction* run_ = nullptr;
  const Path* output_dir_ = nullptr;
  platform::Console* console_ = nullptr;
  bool log_written_ = false;  // the log is one of the reports, open to write

  std::mutex mutex_;  // guards state_
  std::condition_variable changed_;
  RunState state_;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_PIPELINE_H_
