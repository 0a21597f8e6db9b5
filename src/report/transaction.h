// Appends one block to each report of a run as one transaction: to every
// report, or, whatever ends the run before it commits, to none.  This file
// begins the run, records each report in the journal before it changes,
// commits, and rolls back its own changes; getting the journal is
// report/journal_file.h's, rolling back an interrupted run
// report/recovery.h's, holding a report report/report_lock.h's.
//
// The reports are "<prefix>logfile.<n>" in one directory.  Their journal
// (report/journal.h) lies beside them, locked for the whole run, so that
// runs on the same reports take turns; each report is locked too, in
// ascending order, until the commit, which empties the journal.  On a
// fault or a stop signal before the commit the run takes back every block it
// wrote and every report it made, and removes the journal; after a crash or
// a power loss the next run does so from the journal, before it changes
// anything.
//
// Where no journal is there and none can be made (a directory this user
// may not write, a file system without locks) the run goes on without one,
// and a crash can leave a block torn.  So can a report that is a device,
// which is written as it is.

#ifndef ZUDUVORA_REPORT_TRANSACTION_H_
#define ZUDUVORA_REPORT_TRANSACTION_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault.h"
#include "platform/file.h"
#include "report/journal.h"
#include "report/run_directory.h"

namespace zuduvora {

class ReportTransaction {
 public:
  // For the reports "<prefix>logfile.<n>" in `directory` ("" for the current
  // directory).  Allocates what the run needs; nothing later does, so that
  // a take-back never runs out of memory.
  ReportTransaction(std::string directory, std::string prefix);
  ReportTransaction(const ReportTransaction&) = delete;
  ReportTransaction& operator=(const ReportTransaction&) = delete;
  // Takes back an uncommitted run, if it changed anything; a failure to
  // do so leaves the journal for the next run.
  ~ReportTransaction();

  // Opens the directory and gets its journal (report/journal_file.h):
  // takes the journal's lock, waiting while a living run holds it, and rolls
  // back what an interrupted run left in any report.  False, with
  // `refusal`, when the run may not write: the directory cannot be opened,
  // or AcquireJournal refuses the run.  A call that fails while the run
  // finds out what to roll back, or rolls it back, raises the input/output
  // fault and leaves the journal for the next run.  A stop signal ends the
  // process here, with nothing written.
  [[nodiscard]] bool Begin(Refusal* refusal);

  // Whether a journal guards the run; false where none could be made.
  bool Journaled() const { return journaled_; }

  // Opens report `n`, the next in ascending order, for a block of
  // `block_bytes` that begins with `block_start` (its first
  // kBlockStartBytes, or all of a shorter block; they must live until the
  // blocks are written), under the rules of report/report_open.h, or makes
  // it when there is none (an existing file is never emptied), and holds it
  // (report/report_lock.h); a second name of a report already open shares
  // that report's entry.  False, with `refusal`, when it can be neither
  // opened nor made; the caller then abandons the run.
  [[nodiscard]] bool OpenReport(int n, uint64_t block_bytes,
                                std::string_view block_start,
                                Refusal* refusal);

  // A report's block, made in turns that are written one after the other:
  // Make gives turn `turn`'s pieces, below Turns().  The turns of a block may
  // be made on several threads at once, each into memory of its own: a
  // turn's pieces may lie in `Scratch`, ScratchBytes() long, and Piece can
  // hold one of them.  Make is false when the turn cannot be had (the log it
  // is copied from was cut).  Written, when not null, hears of the pieces of
  // a turn as they are written.
  struct Turn {
    char* Scratch = nullptr;
    std::string_view Piece;
    std::span<const std::string_view> Pieces;
  };
  class BlockText {
   public:
    virtual size_t Turns() const = 0;
    virtual size_t ScratchBytes() const = 0;
    virtual bool Make(size_t turn, Turn& made) = 0;
    virtual platform::WrittenPieces* Written() { return nullptr; }
    // Once every turn is made: whether they hold what was read, false when
    // the text they were copied from changed meanwhile.
    virtual bool Unchanged() const { return true; }

   protected:
    ~BlockText() = default;
  };

  // Once every report is open: has the memory writing `blocks` takes, so
  // that exhausted memory shows before any block is announced, and nothing
  // is allocated while they are written.  Throws std::bad_alloc.
  void PrepareBlocks(std::span<BlockText* const> blocks);

  // After PrepareBlocks(blocks): appends to each report n its block
  // `*blocks[n]` and puts it on disk, the reports side by side.  Returns how
  // many reports, from report 0 on, have their block written and synced
  // before the first whose block failed: blocks.size() when all have.
  // Anything less must be followed by Fail().  A stop signal takes the run
  // back and ends the process by the signal.
  [[nodiscard]] size_t WriteBlocks(std::span<BlockText* const> blocks);

  // Takes the run back and raises the input/output fault: of the write that
  // failed in WriteBlocks, where one did, else for `cause`.
  [[noreturn]] void Fail(const platform::FaultCause& cause);

  // Commits the run: from here on its blocks stay, and a stop signal no
  // longer ends it.  One that arrived before takes the run back and ends it.
  void Commit();

  // Takes back whatever the run changed and removes its journal.  A take-back
  // that fails keeps the journal and raises the input/output fault.
  void Abandon();

  // What the last transaction of the process left of the reports, as it
  // stands: once it is gone, after a fault or a refusal, what that left.
  static ReportsLeft Left();

 private:
  struct Report {
    platform::FileHandle File;
    bool Regular = false;
    platform::WriteProgress Written;  // of the block, so far
    // The earlier report whose file this one is too (two names of one file),
    // or -1.  Its entry and its lock cover both blocks.
    int SharesWith = -1;
    JournalEntry Entry;
  };

  // A turn to be made and written, and where it stands.
  struct Job {
    size_t Block;
    size_t Turn;
    size_t File;   // the report whose file the block goes to
    size_t Order;  // among the turns of that file
  };
  struct Made {
    Turn Text;
    const Job* Of = nullptr;  // null while the turn is not made
  };

  // The directory as journal_file.h and recovery.h see it.
  RunDirectory Place() { return {dir_, directory_, user_, report_names_}; }
  // Writes the records not yet written and syncs the journal (and, the first
  // time, the directory), as must be done before a report is changed.
  void FlushJournal();
  void AddEntry(const JournalEntry& entry);
  // The commit's step, also the last of a take-back: empties the journal
  // through its descriptor and syncs it, then removes the name if it is
  // still the journal's.  False when emptying it failed.
  bool EmptyJournal();
  // Takes back this run's changes; false when some could not be.
  bool TakeBackOwn();
  [[noreturn]] void TakeBackAndEnd();
  [[noreturn]] void TakeBackAndFail(const platform::FaultCause& cause);
  // The cause of a fault of `name` in the directory, or of the directory.
  platform::FaultCause FileCause(std::string_view name, int error) const;
  platform::FaultCause DirectoryCause(int error,
                                      const char* reason = nullptr) const;

  const std::string directory_;
  const std::string prefix_;
  const uid_t user_;
  std::array<std::string, 10> report_names_;
  platform::Directory dir_;
  platform::FileHandle journal_;
  bool journaled_ = false;
  bool journal_synced_ = false;  // the directory, since the journal was made
  std::string journal_bytes_;    // every record of this run
  size_t journal_written_ = 0;   // of journal_bytes_, in the file
  std::array<Report, 10> reports_;
  int opened_ = 0;  // reports 0 to opened_ - 1 are open
  bool changed_ = false;  // something beyond the journal
  bool made_ = false;     // a report, whose name must reach the disk
  bool done_ = false;     // committed or abandoned
  // What PrepareBlocks had for WriteBlocks: the turns in the order they are
  // taken, each file's turns by their order, and the turns' memory.
  std::vector<Job> jobs_;
  std::array<std::vector<Made>, 10> queues_;
  std::vector<std::unique_ptr<char[]>> scratch_;
  std::vector<char*> free_scratch_;
  size_t threads_ = 0;
  // The report whose write failed first in WriteBlocks, or -1, and why.
  int failed_write_ = -1;
  int write_error_ = 0;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_TRANSACTION_H_
