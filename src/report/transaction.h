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
// fault or a stop signal before the commit the run rolls back every block it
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
  // a roll-back never runs out of memory.
  ReportTransaction(std::string directory, std::string prefix);
  ReportTransaction(const ReportTransaction&) = delete;
  ReportTransaction& operator=(const ReportTransaction&) = delete;
  // Rolls back a begun, uncommitted run; a failure to do so leaves the
  // journal for the next run.
  ~ReportTransaction();

  // Opens the directory and gets its journal (report/journal_file.h):
  // takes the journal's lock, waiting while a living run holds it, and rolls
  // back what an interrupted run left in any report.  False, with
  // `refusal`, when the run may not write: the directory cannot be opened,
  // or AcquireJournal refuses the run.  A call that fails while the run
  // finds out what to roll back, or rolls it back, raises the input/output
  // fault and leaves the journal for the next run.  A stop signal ends the
  // process here, with nothing written.  Either way the run has nothing of
  // its own to roll back, and Left() says what AcquireJournal left.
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

  // Once every report is open, before the first Append: puts the journal
  // on disk.  A stop signal that arrived rolls the run back and ends the
  // process by the signal.
  void StartWriting();

  // Appends `pieces` to report n's file, behind what was appended to it
  // before; false when that failed, and the run must Fail(), calling
  // neither again for that report.  On several threads at once, one at a
  // time for each file.
  [[nodiscard]] bool Append(int n, std::span<const std::string_view> pieces);
  // Puts report n's file on disk: false when that failed, as for Append.
  [[nodiscard]] bool Sync(int n);

  // The earlier report whose file report n is too (two names of one file),
  // or -1: its block goes behind that report's.
  int SharesWith(int n) const { return reports_[n].SharesWith; }

  // Rolls the run back and raises the input/output fault of the lowest
  // report whose Append or Sync failed; only after one did.
  [[noreturn]] void Fail();
  // Rolls the run back, unless it is not begun or a refusal or a fault did
  // so already, and ends the process by the pending stop signal.
  [[noreturn]] void RollBackAndEnd();

  // Commits the run: from here on its blocks stay, and a stop signal no
  // longer ends it.  One that arrived before rolls the run back and ends it.
  void Commit();

  // Rolls back whatever the run changed and removes its journal.  A roll-back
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
    int WriteError = -1;              // of the failed Append or Sync, or -1
    // The earlier report whose file this one is too (two names of one file),
    // or -1.  Its entry and its lock cover both blocks.
    int SharesWith = -1;
    JournalEntry Entry;
  };

  // The directory as journal_file.h and recovery.h see it.
  RunDirectory Place() { return {dir_, directory_, user_, report_names_}; }
  // Writes the records not yet written and syncs the journal (and, the first
  // time, the directory), as must be done before a report is changed.
  void FlushJournal();
  void AddEntry(const JournalEntry& entry);
  // The commit's step, also the last of a roll-back: empties the journal
  // through its descriptor and syncs it, then removes the name if it is
  // still the journal's.  False when emptying it failed.
  bool EmptyJournal();
  // Rolls back this run's changes; false when some could not be.
  bool RollBackOwn();
  [[noreturn]] void RollBackAndFail(const platform::FaultCause& cause);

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
  bool made_ = false;     // a report, whose name must reach the disk
  // Begun, and neither committed nor rolled back.  Until Begin succeeds a
  // run has changed nothing of its own, and what is left is what the
  // journal's code found: a refused run, or one whose Begin raised a fault,
  // leaves Left() as that code set it.
  bool live_ = false;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_TRANSACTION_H_
