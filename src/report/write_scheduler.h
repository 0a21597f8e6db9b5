// The scheduler of a run's writes: it takes each report's text from a
// BatchSource, made part by part on several threads, and appends it through
// one ReportTransaction, the reports side by side, each in log order.
//
// Threads: BatchSource::Threads() of them, the caller's among them, each
// taking whatever step is next under one lock: fill a part (the caller's
// thread alone, while the others make and write), make a part, write a
// report's next batches, write a report's last rows and sync it.  Only the
// caller's thread begins the transaction, calls Finish and tells the
// console.
//
// Order: of each report one thread writes at a time, its batches in part
// order, the head with the first and the tail with the last.  A report
// that is a second name of an earlier one is held in memory and written
// behind that report's block once it is whole.  The transaction begins once
// the text is made, or before, when every slot holds text that waits to be
// written; every report is opened before any is written, with its first
// bytes (up to kBlockStartBytes) for the journal.  At most Slots() parts
// are made and not yet freed at once.
//
// Owns nothing but its bookkeeping, allocated at construction; while it
// runs it allocates only for a report held for a second name.
//
// On failure: a fault while a part is made, or raised by Finish, stops the
// writing and is kept in the outcome (a fault in a part after the one that
// ends the text counts for nothing); a failed write or sync drops every
// batch not yet written; a refused report writes nothing; a pending stop
// signal stops every thread.  The scheduler neither commits nor rolls back:
// that, and all the console says but the first announcement and the
// warning of a run without a journal, is the caller's, from the outcome.

#ifndef ZUDUVORA_REPORT_WRITE_SCHEDULER_H_
#define ZUDUVORA_REPORT_WRITE_SCHEDULER_H_

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "report/run_directory.h"
#include "report/transaction.h"

namespace zuduvora {

// Where the reports' text comes from: the parts of the log, in log order,
// each with one batch of report text per report, made on several threads
// into slots that are used again once their batches are written.  Report
// n's block is Head(n), its batches in part order, and Tail(n).
class BatchSource {
 public:
  // Threads to make and write on, and parts made and not yet written at
  // once (at least 1).
  virtual size_t Threads() const = 0;
  virtual size_t Slots() const = 0;
  // Whether each part is first filled, one after the other, on the caller's
  // thread: Fill is then true when more parts may follow.
  virtual bool Fills() const { return false; }
  virtual bool Fill(size_t /*slot*/, size_t /*part*/) { return false; }
  enum class Made {
    kPart,  // more parts may follow
    kLast,  // the part ends the text: later ones hold nothing
    kNone,  // there is no such part
  };
  // Makes part `part` into slot `slot`; parts and slots differ between
  // threads at once.  May raise a fault.
  virtual Made Make(size_t slot, size_t part) = 0;
  // Report n's batch of the part in `slot`: its pieces, none when it has
  // no text, at most MostPieces().
  virtual std::span<const std::string_view> Batch(size_t slot, int n) = 0;
  virtual size_t MostPieces() const = 0;
  // Called for every part in order, up to the one that ends the text.
  virtual void Join(size_t /*slot*/) {}
  // The slot's batches are written: its memory serves the next part.
  virtual void Free(size_t /*slot*/) {}
  // Once every part is joined, on the caller's thread: shows on the console
  // what the end of the read shows, and is false when the run ends there
  // with nothing written.  May raise a fault.
  virtual bool Finish() = 0;
  // Once finished: the length of report n's block, and its last rows.
  virtual uint64_t BlockBytes(int n) const = 0;
  virtual std::string_view Head(int n) const = 0;
  virtual std::string_view Tail(int n) const = 0;
  // The run ends by a stop signal: what the read shows on the terminal
  // goes.
  virtual void Interrupted() {}

 protected:
  ~BatchSource() = default;
};

// How a run of the scheduler ended.
struct WriteOutcome {
  // A fault while the text was made, or raised by Finish: it comes first.
  std::exception_ptr ReadError;
  bool Ended = false;           // Finish ended the run, nothing written
  std::exception_ptr RunError;  // of beginning the transaction
  bool Refused = false;         // a report could not be opened
  Refusal Detail;               // which, and why
  bool Announced = false;       // report 0 was announced
  // Reports 0 to Whole - 1 have their block written and synced.
  int Whole = 0;
};

class WriteScheduler {
 public:
  // What the console shows while the batches are written, on the caller's
  // thread.
  class Console {
   public:
    // Once the text is made and every report is open.
    virtual void AnnounceFirst() = 0;
    // Once the text is made, when every report is open without a journal.
    virtual void WarnOfNoJournal() = 0;

   protected:
    ~Console() = default;
  };

  // For reports 0 to `highest` of `run`; each argument must outlive Run.
  WriteScheduler(ReportTransaction& run, int highest, BatchSource& source,
                 Console& console);
  WriteScheduler(const WriteScheduler&) = delete;
  WriteScheduler& operator=(const WriteScheduler&) = delete;

  // Writes on Threads() threads until every report is written and synced,
  // a write fails, a report is refused, Finish ends the run, a fault is
  // raised or a stop signal is pending; raises nothing.  Once only.
  [[nodiscard]] WriteOutcome Run();

 private:
  enum class Phase {
    kMaking,   // no report is open yet
    kOpen,     // the batches are written
    kDropped,  // refused or failed: the batches are dropped
  };

  bool MainThread() const { return std::this_thread::get_id() == main_thread_; }
  size_t SlotOf(size_t part) const { return part % slots_; }
  // Whether part `part` is made.  No step asks of a freed part: each asks of
  // a report's next part, the next to join or the next to free, and a part
  // is freed only once every report has written it and it is joined, or,
  // from the end on, once the parts before it are.
  bool IsMade(size_t part) const {
    return part < next_make_ && made_[SlotOf(part)];
  }
  void Work();
  // Each a step of Work, with the lock held: true when it did something
  // (and let go of the lock meanwhile).
  bool WriteSome(std::unique_lock<std::mutex>& lock);
  bool WriteTail(std::unique_lock<std::mutex>& lock);
  bool MakeOne(std::unique_lock<std::mutex>& lock);
  bool FillOne(std::unique_lock<std::mutex>& lock);
  bool MainStep(std::unique_lock<std::mutex>& lock);
  void JoinAndFree();
  void Begin();
  void WarnOfNoJournal();
  bool Done() const;

  ReportTransaction& run_;
  BatchSource& source_;
  Console& console_;
  const int reports_;
  const size_t slots_;
  std::thread::id main_thread_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  size_t helpers_ = 0;      // threads beside the caller's that work
  std::vector<bool> made_;  // by slot
  // A fault making the slot's part: the run's, unless the text ended before.
  std::vector<std::exception_ptr> errors_;
  size_t next_make_ = 0;  // the next part to make
  size_t filled_ = 0;     // parts below are filled
  bool more_to_fill_ = true;
  size_t end_ = SIZE_MAX;  // parts from here on hold nothing
  size_t joined_ = 0;
  size_t freed_ = 0;                  // slots of parts below are free again
  std::array<size_t, 10> written_{};  // each report's next part
  std::array<bool, 10> writing_{};
  std::array<bool, 10> head_written_{};
  std::array<bool, 10> tail_written_{};
  std::array<bool, 10> whole_{};
  // A report that is a second name of an earlier one: its batches wait
  // here until that report's block is whole.
  std::array<std::string, 10> held_{};
  // The pieces of one write of each report: its heading, a batch, its last
  // rows.
  std::array<std::vector<std::string_view>, 10> gathered_{};
  // The first bytes of each report's block, up to kBlockStartBytes, as far
  // as they were made when the transaction began: the head at least.  The
  // journal keeps them until the commit.
  std::array<std::string, 10> leads_{};
  Phase phase_ = Phase::kMaking;
  bool opened_ = false;  // every report is open
  bool refused_ = false;
  Refusal refusal_;
  bool finished_ = false;
  bool announced_ = false;
  bool stopped_ = false;  // the run ends without writing more
  bool ended_ = false;    // Finish ended the run
  bool write_failed_ = false;
  std::exception_ptr read_error_;  // of making the text, or of Finish
  std::exception_ptr run_error_;   // of beginning the transaction
};

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_WRITE_SCHEDULER_H_
