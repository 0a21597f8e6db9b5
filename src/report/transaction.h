// Appends one block to each report of a run as one transaction: to every
// report, or, whatever ends the run before it commits, to none.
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
// Where the directory may not be written by this user no journal can be
// made; the run then goes on without one, and a crash can leave a block
// torn.  So can a report that is a device, which is written as it is.

#ifndef ZUDUVORA_REPORT_TRANSACTION_H_
#define ZUDUVORA_REPORT_TRANSACTION_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "report/journal.h"

namespace zuduvora {

// Why the run may not write: about report `Index`, or the directory itself
// when `Name` is empty.
struct Refusal {
  int Index = 0;
  platform::OpenCode Code = platform::OpenCode::kNotAccessible;
  platform::Cause Cause;
  std::string_view Name;  // in the directory; lives as long as the run
};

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

  // Opens the directory, takes the journal's lock, waiting while a living
  // run holds it, and takes back what a run that died before its commit left
  // in any report.  False, with `refusal`, when the run may not write: the
  // directory cannot be opened, the journal's name is taken by something
  // else that cannot be removed, or a dead run's block cannot be taken back.
  // A stop signal ends the process here, with nothing written.
  [[nodiscard]] bool Begin(Refusal* refusal);

  // Whether a journal guards the run; false where none could be made.
  bool Journaled() const { return journaled_; }

  // Opens report `n`, the next in ascending order, for a block of
  // `block_bytes`, or makes it when there is none (an existing file is never
  // emptied), and takes its lock.  False, with `refusal`, when it can be
  // neither opened nor made; the caller then abandons the run.
  [[nodiscard]] bool OpenReport(int n, uint64_t block_bytes,
                                Refusal* refusal);

  // Once every report is open, before the first Append: puts the journal
  // on disk.  A stop signal that arrived rolls the run back and ends the
  // process by the signal.
  void StartWriting();

  // Appends `pieces` to report n's file, behind what was appended to it
  // before; false when that failed, and the run must Fail().  On several
  // threads at once, one at a time for each file.  `written`, when not
  // null, hears of the pieces as they are written.
  [[nodiscard]] bool Append(int n, std::span<const std::string_view> pieces,
                            platform::WrittenPieces* written = nullptr);
  // Puts report n's file on disk: false when that failed.
  [[nodiscard]] bool Sync(int n);

  // The earlier report whose file report n is too (two names of one file),
  // or -1: its block goes behind that report's.
  int SharesWith(int n) const { return reports_[n].SharesWith; }

  // Takes the run back and raises the input/output fault.
  [[noreturn]] void Fail();
  // Rolls the run back and ends the process by the pending stop signal.
  [[noreturn]] void TakeBackAndEnd();

  // Commits the run: from here on its blocks stay, and a stop signal no
  // longer ends it.  One that arrived before takes the run back and ends it.
  void Commit();

  // Takes back whatever the run changed and removes its journal.  A take-back
  // that fails keeps the journal and raises the input/output fault.
  void Abandon();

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

  bool AcquireJournal(Refusal* refusal);
  bool TakeBackDeadRun(const Journal& journal,
                       const platform::FileInfo& journal_file,
                       Refusal* refusal);
  bool RefuseJournal(Refusal* refusal, platform::Cause cause);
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
  [[noreturn]] void TakeBackAndFail();

  const std::string directory_;
  const std::string prefix_;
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
};

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_TRANSACTION_H_
