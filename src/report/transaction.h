// Appends one block to each report "<prefix>logfile.<n>" of a directory as
// one transaction: to every report, or, whatever ends the run before it
// commits, to none.  The journal is locked for the whole run, and each
// report, in ascending order, until the commit empties the journal.  Where
// no journal can be had, and for a device, a crash can leave a block torn.
//
// A stop signal makes a call return false (with a stopped cause where it
// has a refusal), a failed call that is no refusal raises the input/output
// fault, and the caller rolls the run back once, whatever ended it.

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
  // For the reports "<dir>logfile.<n>" of an output `dir` as the file
  // system gets it: the directory up to its last '/', and the start of the
  // names after it ("g:" names "g:logfile.0").  Allocates all the run
  // needs: a roll-back never runs out of memory.
  explicit ReportTransaction(const std::string& dir);
  ReportTransaction(const ReportTransaction&) = delete;
  ReportTransaction& operator=(const ReportTransaction&) = delete;

  // Opens the directory and gets its journal.  False, with `refusal`, when
  // the run may not write or a stop signal ended a wait; the run then has
  // nothing of its own to roll back.
  [[nodiscard]] bool Begin(Refusal* refusal);

  // Whether a journal guards the run.
  bool Journaled() const { return journal_.IsOpen(); }

  // Opens report `n`, the next in ascending order, under the rules of
  // report/report_open.h, or makes it, and locks it, for a block of
  // `block_bytes` that begins with `block_start` (copied, up to
  // kBlockStartBytes); a second name of an open report shares its entry.
  // False, with `refusal`, when it can be neither opened nor made, or a
  // stop signal ended the wait for its lock.
  [[nodiscard]] bool OpenReport(int n, uint64_t block_bytes,
                                std::string_view block_start, Refusal* refusal);

  // Once every report is open, before the first Append: puts the journal
  // on disk.  False when a stop signal is pending.
  [[nodiscard]] bool StartWriting();

  // Whether report n's entry holds its block's whole start, as it must
  // before its first Append (or no entry needs it: no journal, a device, a
  // second name).  Otherwise RecordStart records `start`, the block's first
  // kBlockStartBytes or the whole block of `block_bytes` (its second names'
  // blocks behind it counted too), and puts the journal on disk: false when
  // stopped, as Append.  One thread at a time.
  bool StartRecorded(int n) const;
  [[nodiscard]] bool RecordStart(int n, uint64_t block_bytes,
                                 std::string_view start);

  // Appends `pieces` to report n's file, or puts it on disk; false when
  // that failed, and the run must RaiseWriteFault(), calling neither again
  // for that report.  On several threads at once, one at a time per file.
  [[nodiscard]] bool Append(int n, std::span<const std::string_view> pieces);
  [[nodiscard]] bool Sync(int n);

  // Once report n's block is written: whether the report holds the same
  // bytes just before it (the same log evaluated twice).  False where they
  // cannot be read.
  bool RepeatsBlockBefore(int n) const;

  // The earlier report whose file report n is too, or -1: its block goes
  // behind that report's.
  int SharesWith(int n) const { return reports_[n].SharesWith; }
  // Whether one of the reports opened so far is `file` (device and inode),
  // with `*length` its length before the run's block.
  bool Writes(const platform::FileInfo& file, uint64_t* length) const {
    for (int n = 0; n < opened_; ++n) {
      if (reports_[n].Entry.Identity.SameFile(file)) {
        *length = reports_[n].Entry.StartLength;
        return true;
      }
    }
    return false;
  }

  // Raises the input/output fault of the lowest report whose Append or Sync
  // failed; only after one did.
  [[noreturn]] void RaiseWriteFault();

  // Commits the run: from here on its blocks stay.  False, with nothing
  // committed, when a stop signal came first.
  [[nodiscard]] bool Commit();

  // Rolls back what a begun, uncommitted run changed and removes its
  // journal; false when some of it could not be, and the journal (if any)
  // stays for the next run.  Once only; later calls return true.
  bool RollBack();
  // Raises the input/output fault of a roll-back that failed.
  [[noreturn]] void RaiseNotRolledBack() const;

  // What the run leaves of the reports should it end now, or, once rolled
  // back, what it left; before it reaches the journal, what is there.
  ReportsLeft Left() const;
  // The directory of the reports as given, "" for the current one.
  const std::string& DirectoryPath() const { return directory_; }

 private:
  struct Report {
    platform::FileHandle File;
    bool Regular = false;
    platform::WriteProgress Written;  // of the block
    int WriteError = -1;              // of the failed Append or Sync
    int SharesWith = -1;
    std::string Start;  // the block's first bytes, for Entry
    JournalEntry Entry;
  };

  RunDirectory Dir() { return {dir_, directory_, user_, names_}; }
  // Writes and syncs the records not yet written (the first time, the
  // directory too); false when stopped.
  [[nodiscard]] bool FlushJournal();
  // One attempt to open report n, or make it, and lock it.
  platform::Status TryOpenReport(int n, uint64_t block_bytes,
                                 std::string_view block_start);
  platform::Status MakeReport(int n);
  bool SharesEarlier(int n, const platform::FileInfo& opened,
                     uint64_t block_bytes);
  // False when emptying the journal failed.
  bool EmptyJournal();
  // False when a call failed; `*removed` when it removed a made report,
  // `*kept` when the report is not as the run left it, and stays.
  bool RollBackReport(int n, bool* removed, bool* kept);
  void Close();

  const std::string directory_;
  const uid_t user_;
  ReportNames names_;
  platform::Directory dir_;
  platform::FileHandle journal_;
  std::string journal_bytes_;  // every record of this run
  size_t journal_written_ = 0;
  std::array<Report, kMsnIndexCount> reports_;
  int opened_ = 0;     // reports 0 to opened_ - 1 are open
  bool made_ = false;  // a report, whose name must reach the disk
  bool live_ = false;  // begun, and neither committed nor rolled back
  bool reached_ = false;  // the directory open, left_ says what is there
  ReportsLeft left_ = ReportsLeft::kAsTheyWere;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_TRANSACTION_H_
