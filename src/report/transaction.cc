#include "report/transaction.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/fault.h"
#include "platform/interrupt.h"
#include "report/journal_file.h"
#include "report/report_lock.h"
#include "report/report_open.h"
#include "report/run_end.h"

namespace zuduvora {
namespace {

using platform::Access;
using platform::Cause;
using platform::FileInfo;
using platform::OpenCode;

constexpr char kCannotRollBack[] = "der Lauf kann nicht zurueckgenommen werden";

// What the last transaction left of the reports, should the run end now.
// One run is one transaction, on the main thread.
ReportsLeft left = ReportsLeft::kAsTheyWere;

}  // namespace

ReportTransaction::ReportTransaction(std::string directory, std::string prefix)
    : directory_(std::move(directory)),
      prefix_(std::move(prefix)),
      user_(platform::EffectiveUser()) {
  left = ReportsLeft::kAsTheyWere;
  for (int n = 0; n < 10; ++n) {
    report_names_[n] = prefix_ + "logfile." + std::to_string(n);
  }
  // One more than any journal, so that a longer file shows when read.
  journal_bytes_.reserve(kMaxJournalBytes + 1);
}

ReportTransaction::~ReportTransaction() {
  if (live_) RollBackOwn();
}

bool ReportTransaction::Begin(Refusal* refusal) {
  *refusal = Refusal{};
  refusal->Code = dir_.Open(directory_, &refusal->Cause);
  if (refusal->Code != OpenCode::kOk ||
      !AcquireJournal(Place(), &journal_bytes_, &journal_, &left, refusal)) {
    return false;
  }
  journaled_ = journal_.IsOpen();
  live_ = true;
  return true;
}

void ReportTransaction::AddEntry(const JournalEntry& entry) {
  if (journaled_) EncodeJournalEntry(entry, journal_bytes_);
}

void ReportTransaction::FlushJournal() {
  if (!journaled_) return;
  const std::string_view rest =
      std::string_view(journal_bytes_).substr(journal_written_);
  platform::WriteProgress written;
  const platform::WriteResult result =
      platform::WriteFully(journal_.fd(), {&rest, 1}, &written);
  journal_written_ += written.Written;
  if (result == platform::WriteResult::kInterrupted) RollBackAndEnd();
  if (result != platform::WriteResult::kWritten ||
      !platform::SyncFile(journal_.fd())) {
    RollBackAndFail(Place().FileCause(kJournalName, errno));
  }
  // The journal's name must be on disk before any report changes, or a
  // power loss could take it and leave the change.
  if (!journal_synced_) {
    if (!dir_.Sync()) RollBackAndFail(Place().DirectoryCause(errno));
    journal_synced_ = true;
  }
}

bool ReportTransaction::OpenReport(int n, uint64_t block_bytes,
                                   std::string_view block_start,
                                   Refusal* refusal) {
  *refusal = Refusal{};
  refusal->Index = n;
  refusal->Name = report_names_[n];
  Report& report = reports_[n];
  JournalEntry& entry = report.Entry;
  entry = JournalEntry{};
  entry.Index = n;
  entry.BlockBytes = block_bytes;
  // A name longer than an entry may be is refused by the open below, with
  // ENAMETOOLONG, before the entry is ever recorded.
  entry.SetName(report_names_[n]);
  const char* name = report_names_[n].c_str();
  // A file that appears between the attempts (another program making it)
  // is appended to, never emptied.
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool readable = true;
    refusal->Code = OpenReportFile(dir_, name, user_, &report.File, &readable,
                                   &refusal->Cause);
    bool created = false;
    if (refusal->Code == OpenCode::kPathNotFound) {
      // Recorded before the file is made, so that a crash right after it
      // leaves no new file behind.
      entry.Created = true;
      entry.IdentityKnown = false;
      AddEntry(entry);
      FlushJournal();
      refusal->Code = platform::CreateInDirectory(dir_, name, 0666,
                                                  &report.File,
                                                  &refusal->Cause);
      if (refusal->Code == OpenCode::kAlreadyExists) continue;
      if (refusal->Code == OpenCode::kOk) {
        // From here on a roll-back removes it.
        created = true;
        made_ = true;
        opened_ = n + 1;
        report.Regular = true;
        if (!platform::Inspect(report.File.fd(), &entry.Identity)) {
          RollBackAndFail(Place().FileCause(report_names_[n], errno));
        }
        entry.IdentityKnown = true;
      }
    }
    if (refusal->Code != OpenCode::kOk) return false;

    // A second name of a report already open (a link to it): its lock is
    // this run's already, and its entry takes this block too.
    FileInfo opened;
    if (!created && platform::Inspect(report.File.fd(), &opened)) {
      std::array<const FileInfo*, 10> earlier{};
      for (int m = 0; m < n; ++m) {
        if (reports_[m].Regular && reports_[m].SharesWith < 0) {
          earlier[m] = &reports_[m].Entry.Identity;
        }
      }
      const int m = EarlierNameOf(
          opened, std::span<const FileInfo* const>(earlier.data(), n));
      if (m >= 0) {
        report.SharesWith = m;
        report.Regular = true;
        opened_ = n + 1;
        uint64_t& bytes = reports_[m].Entry.BlockBytes;
        bytes = block_bytes > kLengthNotKnown - bytes ? kLengthNotKnown
                                                      : bytes + block_bytes;
        AddEntry(reports_[m].Entry);
        return true;
      }
    }

    // Measured under the lock: a file just made is as it was made.
    FileInfo info = entry.Identity;
    const Hold hold =
        HoldReport(dir_, name, report.File.fd(),
                   readable ? Access::kReadWrite : Access::kWriteOnly, user_,
                   opened, created, &info);
    if (hold == Hold::kGone) {
      report.File.Reset();
      continue;
    }
    if (hold == Hold::kInterrupted) RollBackAndEnd();
    if (hold == Hold::kLockFailed) {
      refusal->Code = OpenCode::kNotAccessible;
      refusal->Cause = Cause{errno, nullptr};
      if (!created) report.File.Reset();
      return false;
    }
    if (hold == Hold::kLookFailed) {
      RollBackAndFail(Place().FileCause(report_names_[n], errno));
    }
    opened_ = n + 1;
    report.Regular = info.IsRegular();
    if (!report.Regular) return true;  // a device: written as it is
    entry.Created = created;
    entry.IdentityKnown = true;
    entry.Identity = info;
    entry.StartLength = info.Size;
    entry.BlockStart = block_start;
    AddEntry(entry);
    return true;
  }
  refusal->Code = OpenCode::kNotAccessible;
  refusal->Cause = Cause{EEXIST, nullptr};
  return false;
}

void ReportTransaction::StartWriting() {
  FlushJournal();
  if (platform::InterruptPending()) RollBackAndEnd();
}

bool ReportTransaction::Append(int n,
                               std::span<const std::string_view> pieces) {
  Report& report = reports_[n];
  if (platform::WriteFully(report.File.fd(), pieces, &report.Written) ==
      platform::WriteResult::kWritten) {
    return true;
  }
  report.WriteError = errno;
  return false;
}

bool ReportTransaction::Sync(int n) {
  Report& report = reports_[n];
  if (platform::SyncFile(report.File.fd())) return true;
  report.WriteError = errno;
  return false;
}

void ReportTransaction::Fail() {
  // Some report's Append or Sync failed, or the run would not fail.
  int n = 0;
  while (n + 1 < opened_ && reports_[n].WriteError < 0) ++n;
  RollBackAndFail(Place().FileCause(report_names_[n], reports_[n].WriteError));
}

void ReportTransaction::Commit() {
  // A stop signal from here on no longer ends the run: nothing looks at it
  // again, and the run ends as a complete one.
  if (platform::InterruptPending()) RollBackAndEnd();
  // The new reports' names must be on disk before the commit, or a power
  // loss could take a committed report.
  if (made_ && !dir_.Sync()) RollBackAndFail(Place().DirectoryCause(errno));
  live_ = false;
  // The commit empties the journal through its descriptor and syncs it, so
  // that a copy of its name moved elsewhere meanwhile says nothing either.
  // Removing the name, if it is still this journal's, only tidies up.
  if (journaled_ && !EmptyJournal()) {
    const int error = errno;
    live_ = true;
    RollBackAndFail(Place().FileCause(kJournalName, error));
  }
  journal_.Reset();
  for (Report& report : reports_) report.File.Reset();
}

bool ReportTransaction::EmptyJournal() {
  if (!platform::TruncateFile(journal_.fd(), 0) ||
      !platform::SyncFile(journal_.fd())) {
    return false;
  }
  if (StillNamed(dir_, kJournalName, journal_.fd(), Access::kReadOnly, user_) ==
      Named::kYes) {
    (void)platform::RemoveName(dir_, kJournalName);
  }
  return true;
}

bool ReportTransaction::RollBackOwn() {
  bool whole = true;
  bool removed = false;
  // A block left where another program wrote behind it.
  bool block_kept = false;
  for (int n = opened_ - 1; n >= 0; --n) {
    Report& report = reports_[n];
    // Every report below opened_ is open: a roll-back runs once.
    if (!report.Regular) continue;  // a device: written as it is
    const JournalEntry& entry = report.Entry;
    if (entry.Created) {
      // A file this run made but could not look at yet holds nothing.  The
      // name is there (the run holds the journal's lock): a look that finds
      // nothing failed.  A name that is the file still open here is that
      // regular file.
      FileInfo named;
      if (!platform::InspectAt(dir_.fd(), entry.Name.data(), &named)) {
        whole = false;
      } else if (entry.IdentityKnown ? named.SameFile(entry.Identity)
                                     : named.IsRegular() && named.Size == 0) {
        if (platform::RemoveExistingName(dir_, entry.Name.data())) {
          removed = true;
        } else {
          whole = false;
        }
      }
      continue;
    }
    if (report.SharesWith >= 0) continue;  // cut back with its file
    uint64_t written = 0;
    for (int k = n; k < opened_; ++k) {
      if (k == n || reports_[k].SharesWith == n) written += reports_[k].Written.Written;
    }
    if (written == 0) continue;
    FileInfo now;
    if (!platform::Inspect(report.File.fd(), &now)) {
      whole = false;
      continue;
    }
    // Bytes another program added meanwhile (one that ignores the lock)
    // would go too: such a file is left as it is.
    if (now.Size != entry.StartLength + written) {
      block_kept = true;
      continue;
    }
    if (!platform::TruncateFile(report.File.fd(), entry.StartLength) ||
        !platform::SyncFile(report.File.fd())) {
      whole = false;
    }
  }
  if (removed && !dir_.Sync()) whole = false;
  if (whole && journaled_ && !EmptyJournal()) whole = false;
  left = block_kept   ? ReportsLeft::kNotRolledBack
         : whole      ? ReportsLeft::kAsTheyWere
         : journaled_ ? ReportsLeft::kJournalKept
                      : ReportsLeft::kNotRolledBack;
  live_ = false;
  journal_.Reset();
  for (Report& report : reports_) report.File.Reset();
  return whole;
}

void ReportTransaction::Abandon() {
  if (!RollBackOwn()) {
    platform::RaiseFault(platform::FaultKind::kInOutError,
                         Place().DirectoryCause(0, kCannotRollBack));
  }
}

void ReportTransaction::RollBackAndEnd() {
  if (live_) RollBackOwn();
  EndByStopSignal(left == ReportsLeft::kAsTheyWere);
}

void ReportTransaction::RollBackAndFail(const platform::FaultCause& cause) {
  RollBackOwn();
  platform::RaiseFault(platform::FaultKind::kInOutError, cause);
}

ReportsLeft ReportTransaction::Left() { return left; }

}  // namespace zuduvora
