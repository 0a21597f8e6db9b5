// Appends one block to each report of a run as one transaction: to every
// report, or, whatever ends the run before it commits, to none.  This file
// begins the run, records each report in the journal before it changes,
// commits, and rolls back its own changes; getting the journal is
// report/journal_file.h's, rolling back an interrupted run
// report/recovery.h's.
//
// The reports are "<prefix>logfile.<n>" in one directory.  Their journal
// (report/journal.h) lies beside them, locked for the whole run; each
// report is locked too, in ascending order, until the commit, which empties
// the journal.  Where no journal is there and none can be made (a directory
// this user may not write, a file system without locks) the run goes on
// without one, and a crash can leave a block torn.  So can a report that is
// a device, which is written as it is.
//
// Nothing here ends the process: a stop signal makes a call return false
// (with a stopped cause where it has a refusal), a failed call that is no
// refusal raises the input/output fault, and the caller rolls the run back
// once, with RollBack, whatever ended it.

#ifndef ZUDUVORA_REPORT_TRANSACTION_H_
#define ZUDUVORA_REPORT_TRANSACTION_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "report/journal.h"
#include "report/run_directory.h"
#include "text/msn_index.h"

namespace zuduvora {

class ReportTransaction {
 public:
  // For the reports "<prefix>logfile.<n>" in `directory` ("" for the current
  // directory).  Allocates what the run needs; nothing later does, so that
  // a roll-back never runs out of memory.
  ReportTransaction(std::string directory, std::string prefix);
  // For the reports of an output `dir` as the file system gets it: "g:"
  // names the files "g:logfile.0" in the current directory.
  explicit ReportTransaction(const std::string& dir);
  ReportTransaction(const ReportTransaction&) = delete;
  ReportTransaction& operator=(const ReportTransaction&) = delete;

  // Opens the directory and gets its journal (report/journal_file.h):
  // takes the journal's lock, waiting while a living run holds it, and rolls
  // back what an interrupted run left in any report.  False, with
  // `refusal`, when the run may not write, or a stop signal ended a wait.
  // Either way the run has nothing of its own to roll back, and Left() says
  // what the journal's code left.
  [[nodiscard]] bool Begin(Refusal* refusal);

  // Whether a journal guards the run; false where none could be made.
  bool Journaled() const { return journaled_; }

  // Opens report `n`, the next in ascending order, for a block of
  // `block_bytes` that begins with `block_start` (its first
  // kBlockStartBytes, or all of a shorter block; they must live until the
  // blocks are written), under the rules of report/report_open.h, or makes
  // it when there is none (an existing file is never emptied), and locks
  // it; a second name of a report already open shares that report's entry.
  // False, with `refusal`, when it can be neither opened nor made, or a
  // stop signal ended the wait for its lock.
  [[nodiscard]] bool OpenReport(int n, uint64_t block_bytes,
                                std::string_view block_start,
                                Refusal* refusal);

  // Once every report is open, before the first Append: puts the journal
  // on disk.  False when a stop signal is pending.
  [[nodiscard]] bool StartWriting();

  // Appends `pieces` to report n's file, behind what was appended to it
  // before; false when that failed, and the run must RaiseWriteFault(),
  // calling neither again for that report.  On several threads at once, one
  // at a time for each file.
  [[nodiscard]] bool Append(int n, std::span<const std::string_view> pieces);
  // Puts report n's file on disk: false when that failed, as for Append.
  [[nodiscard]] bool Sync(int n);

  // The earlier report whose file report n is too (two names of one file),
  // or -1: its block goes behind that report's.
  int SharesWith(int n) const { return reports_[n].SharesWith; }

  // Raises the input/output fault of the lowest report whose Append or Sync
  // failed; only after one did.
  [[noreturn]] void RaiseWriteFault();

  // Commits the run: from here on its blocks stay.  False, with nothing
  // committed, when a stop signal came first.
  [[nodiscard]] bool Commit();

  // Rolls back whatever a begun, uncommitted run changed and removes its
  // journal, once; false when some of it could not be, and the journal (if
  // any) stays for the next run.  Left() then says what is left.
  bool RollBack();
  // Raises the input/output fault of a roll-back that failed.
  [[noreturn]] void RaiseNotRolledBack() const;

  // What the run leaves of the reports should it end now, or, once rolled
  // back, what it left.
  ReportsLeft Left() const { return left_; }
  // The directory of the reports as given, "" for the current one.
  const std::string& DirectoryPath() const { return directory_; }

 private:
  struct Report {
    platform::FileHandle File;
    bool Regular = false;
    platform::WriteProgress Written;  // of the block, so far
    int WriteError = -1;              // of the failed Append or Sync, or -1
    // The earlier report whose file this one is too, or -1.  Its entry and
    // its lock cover both blocks.
    int SharesWith = -1;
    JournalEntry Entry;
  };

  // The outcome of one attempt of OpenReport.
  enum class Opened { kYes, kRefused, kAgain };

  RunDirectory Dir() { return {dir_, directory_, user_, names_}; }
  // Writes the records not yet written and syncs the journal (and, the first
  // time, the directory), as must be done before a report is changed; false
  // when a stop signal is pending.
  [[nodiscard]] bool FlushJournal();
  void AddEntry(const JournalEntry& entry);
  Opened TryOpenReport(int n, uint64_t block_bytes,
                       std::string_view block_start, Refusal* refusal);
  Opened MakeReport(int n, Refusal* refusal);
  // Whether the file open as report n is a second name of an earlier one.
  bool SharesEarlier(int n, const platform::FileInfo& opened,
                     uint64_t block_bytes);
  // The commit's step, also the last of a roll-back: empties the journal
  // through its descriptor and syncs it, then removes the name if it is
  // still the journal's.  False when emptying it failed.
  bool EmptyJournal();
  // Rolls back report n: false when a call failed; `*removed` when it
  // removed a made report, `*kept` when another program wrote behind the
  // block, which then stays.
  bool RollBackReport(int n, bool* removed, bool* kept);
  void Close();

  const std::string directory_;
  const std::string prefix_;
  const uid_t user_;
  ReportNames names_;
  platform::Directory dir_;
  platform::FileHandle journal_;
  bool journaled_ = false;
  bool journal_synced_ = false;  // the directory, since the journal was made
  std::string journal_bytes_;    // every record of this run
  size_t journal_written_ = 0;   // of journal_bytes_, in the file
  std::array<Report, kMsnIndexCount> reports_;
  int opened_ = 0;      // reports 0 to opened_ - 1 are open
  bool made_ = false;   // a report, whose name must reach the disk
  bool live_ = false;   // begun, and neither committed nor rolled back
  ReportsLeft left_ = ReportsLeft::kAsTheyWere;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_TRANSACTION_H_
