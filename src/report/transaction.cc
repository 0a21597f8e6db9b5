#include "report/transaction.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/interrupt.h"
#include "report/checksum.h"

namespace zuduvora {
namespace {

using platform::Access;
using platform::Cause;
using platform::FileHandle;
using platform::FileInfo;
using platform::LockResult;
using platform::OpenCode;

constexpr char kJournalTaken[] =
    "der Name des Journals ist von etwas anderem belegt";
constexpr char kCannotTakeBack[] =
    "der Block eines abgebrochenen Laufs kann nicht zurueckgenommen werden";

// Removes what stands at the journal's name at most this many times: each
// is something planted, put back as soon as it is gone.  Finding the name
// taken by another run's new journal, or gone once its lock is had (the run
// that held it committed), is no failed attempt: however many runs wait,
// each gets its turn.
constexpr int kJournalRemovals = 8;

// The checksum of up to kPrefixBytes before `start`, or false when they
// cannot be read.
bool PrefixCrcOf(int fd, uint64_t start, uint32_t* crc) {
  char bytes[kPrefixBytes];
  const uint64_t count = std::min(start, kPrefixBytes);
  const int64_t got = platform::ReadFully(fd, start - count, bytes, count);
  if (got != static_cast<int64_t>(count)) return false;
  *crc = ExtendCrc32c(0, std::string_view(bytes, count));
  return true;
}

// Opens `name` for reading and writing, else for one of them: a report
// that may not be read can still be appended to, as a drop box is.
OpenCode OpenReportFile(const platform::Directory& dir, const char* name,
                        FileHandle* file, bool* readable, Cause* cause) {
  *readable = true;
  OpenCode code =
      platform::OpenInDirectory(dir, name, Access::kReadWrite, file, cause);
  if (code == OpenCode::kNotAccessible && cause->Error == EACCES) {
    *readable = false;
    code = platform::OpenInDirectory(dir, name, Access::kWriteOnly, file,
                                     cause);
  }
  return code;
}

// Whether `name` in `dir` still names the file open at `fd`, as it did when
// opened: a run that took a report back may have removed it meanwhile.
// `*locked`, when given, is what the open file is now.
bool StillNamed(const platform::Directory& dir, const char* name, int fd,
                Access access, FileInfo* locked_info = nullptr) {
  FileInfo own, named;
  FileInfo& locked = locked_info != nullptr ? *locked_info : own;
  if (!platform::Inspect(fd, &locked)) return false;
  if (!platform::InspectAt(dir.fd(), name, &named)) return false;
  if (!named.IsLink()) return named.SameFile(locked);
  FileHandle again;
  Cause cause;
  return platform::OpenInDirectory(dir, name, access, &again, &cause) ==
             OpenCode::kOk &&
         platform::Inspect(again.fd(), &named) && named.SameFile(locked);
}

}  // namespace

ReportTransaction::ReportTransaction(std::string directory, std::string prefix)
    : directory_(std::move(directory)), prefix_(std::move(prefix)) {
  for (int n = 0; n < 10; ++n) {
    report_names_[n] = prefix_ + "logfile." + std::to_string(n);
  }
  journal_bytes_.reserve(kMaxJournalBytes);
}

ReportTransaction::~ReportTransaction() {
  if (!done_ && (changed_ || journal_.IsOpen())) TakeBackOwn();
}

bool ReportTransaction::Begin(Refusal* refusal) {
  *refusal = Refusal{};
  refusal->Code = dir_.Open(directory_, &refusal->Cause);
  if (refusal->Code != OpenCode::kOk) return false;
  return AcquireJournal(refusal);
}

bool ReportTransaction::RefuseJournal(Refusal* refusal, Cause cause) {
  refusal->Index = 0;
  refusal->Code = OpenCode::kNotAccessible;
  refusal->Cause = cause;
  refusal->Name = kJournalName;
  return false;
}

bool ReportTransaction::AcquireJournal(Refusal* refusal) {
  const char* name = kJournalName;
  for (int removals = 0; removals < kJournalRemovals;) {
    FileHandle journal;
    bool writable = true;
    int error = platform::OpenPlain(dir_, name, Access::kReadWrite,
                                    /*create=*/false, &journal);
    if (error == EACCES) {
      // Another user's journal: it can still be read and locked.
      writable = false;
      error = platform::OpenPlain(dir_, name, Access::kReadOnly,
                                  /*create=*/false, &journal);
    }
    bool made = false;
    if (error == ENOENT) {
      error = platform::OpenPlain(dir_, name, Access::kReadWrite,
                                  /*create=*/true, &journal);
      made = error == 0;
      if (error == EEXIST) continue;
      if (error == EACCES || error == EPERM || error == EROFS) {
        // The directory may not be written: no journal can be there, and no
        // report can be made; the run goes on without one.
        return true;
      }
      if (error != 0) return RefuseJournal(refusal, Cause{error, nullptr});
    }
    if (error != 0) {
      // A link, a directory, a FIFO without a reader: no run's journal, so
      // no lock to wait for.
      if (error != ELOOP && error != EISDIR && error != ENXIO) {
        return RefuseJournal(refusal, Cause{error, nullptr});
      }
      if (!platform::RemoveName(dir_, name)) {
        return RefuseJournal(refusal, Cause{0, kJournalTaken});
      }
      ++removals;
      continue;
    }
    const int fd = journal.fd();
    // A refusal leaves no journal of this run's making, unless another run
    // has taken it over meanwhile (and so holds its lock).
    auto refuse = [&](Cause cause) {
      if (made && platform::TryLockFile(fd) &&
          StillNamed(dir_, name, fd, Access::kReadOnly)) {
        (void)platform::RemoveName(dir_, name);
      }
      return RefuseJournal(refusal, cause);
    };
    FileInfo info;
    if (!platform::Inspect(fd, &info)) return refuse(Cause{errno, nullptr});
    if (!info.IsRegular()) {
      journal.Reset();
      if (!platform::RemoveName(dir_, name)) {
        return RefuseJournal(refusal, Cause{0, kJournalTaken});
      }
      ++removals;
      continue;
    }
    // A journal's name is never removed without its lock: a living run's
    // journal may look like anything before the run has written it.
    switch (platform::LockFile(fd)) {
      case LockResult::kLocked:
        break;
      case LockResult::kInterrupted:
        (void)refuse(Cause{});
        platform::EndByInterrupt();  // nothing written yet
      case LockResult::kUnsupported:
        // Without a lock a living run's journal cannot be told from a dead
        // one's: none is used, and none is taken back.  One just made is
        // nobody's.
        if (made) (void)platform::RemoveName(dir_, name);
        return true;
      case LockResult::kFailed:
        return refuse(Cause{errno, nullptr});
    }
    if (!StillNamed(dir_, name, fd, Access::kReadOnly, &info)) continue;

    // A journal is one file of one name: a second name could be another
    // file's, which the journal's writes would change.
    const bool own = writable && info.Owner == ::geteuid() && info.Links == 1;
    char bytes[2 * kMaxJournalBytes];
    const int64_t size = platform::ReadFully(fd, 0, bytes, sizeof(bytes));
    if (size < 0) {
      // Under its lock: a journal this run made goes again.
      if (made) (void)platform::RemoveName(dir_, name);
      platform::RaiseFault(platform::FaultKind::kInOutError);
    }
    Journal found;
    const JournalContent content =
        info.Size > sizeof(bytes)
            ? JournalContent::kForeign
            : DecodeJournal(std::string_view(bytes, static_cast<size_t>(size)),
                            &found);
    if (content == JournalContent::kEntries &&
        !TakeBackDeadRun(found, info, refusal)) {
      return false;
    }
    if (own && content != JournalContent::kForeign) {
      // This user's journal, now empty: it serves this run.
      if (info.Size > 0 &&
          (!platform::TruncateFile(fd, 0) || !platform::SyncFile(fd))) {
        platform::RaiseFault(platform::FaultKind::kInOutError);
      }
      journal_ = std::move(journal);
      journaled_ = true;
      EncodeJournalHeader(journal_bytes_);
      return true;
    }
    // Another user's journal, or something else by the name: gone once its
    // entries are taken back, so that this run can make its own.
    if (!platform::RemoveName(dir_, name)) {
      return RefuseJournal(refusal, Cause{0, kJournalTaken});
    }
    ++removals;
    if (!dir_.Sync()) platform::RaiseFault(platform::FaultKind::kInOutError);
  }
  return RefuseJournal(refusal, Cause{0, kJournalTaken});
}

bool ReportTransaction::TakeBackDeadRun(const Journal& journal,
                                        const FileInfo& journal_file,
                                        Refusal* refusal) {
  bool removed = false;
  for (int n = 0; n < 10; ++n) {
    if (!journal.Recorded[n]) continue;
    const JournalEntry& entry = journal.Entries[n];
    FoundReport found;
    FileHandle file;
    bool readable = false;
    Cause cause;
    const OpenCode code =
        OpenReportFile(dir_, entry.Name.data(), &file, &readable, &cause);
    if (code == OpenCode::kOk) {
      found.Exists = platform::Inspect(file.fd(), &found.Info);
      if (!found.Exists) platform::RaiseFault(platform::FaultKind::kInOutError);
      if (readable) {
        const LockResult lock = platform::LockFile(file.fd());
        if (lock == LockResult::kInterrupted) platform::EndByInterrupt();
        found.Opened = lock != LockResult::kFailed;
        // Measured again under the lock.
        if (found.Opened && !platform::Inspect(file.fd(), &found.Info)) {
          platform::RaiseFault(platform::FaultKind::kInOutError);
        }
      }
      if (found.Opened && found.Info.Size >= entry.StartLength &&
          !PrefixCrcOf(file.fd(), entry.StartLength, &found.PrefixCrc)) {
        platform::RaiseFault(platform::FaultKind::kInOutError);
      }
    } else if (code != OpenCode::kPathNotFound) {
      // Something is there that this run may not open.  Where the name is no
      // link, it can be looked at all the same; behind a link it is taken
      // for the report, in the state that needs taking back.
      found.Exists = true;
      found.Unseen =
          !platform::InspectAt(dir_.fd(), entry.Name.data(), &found.Info) ||
          found.Info.IsLink();
    }
    switch (DecideTakeBack(entry, found, journal_file, ::geteuid())) {
      case TakeBack::kKeep:
        break;
      case TakeBack::kCutBack:
        if (!platform::TruncateFile(file.fd(), entry.StartLength) ||
            !platform::SyncFile(file.fd())) {
          platform::RaiseFault(platform::FaultKind::kInOutError);
        }
        break;
      case TakeBack::kRemove: {
        // Only the file that was made: the name may have become a link.
        FileInfo named;
        if (platform::InspectAt(dir_.fd(), entry.Name.data(), &named) &&
            named.IsRegular() && named.SameFile(found.Info)) {
          if (!platform::RemoveName(dir_, entry.Name.data())) {
            platform::RaiseFault(platform::FaultKind::kInOutError);
          }
          removed = true;
        }
        break;
      }
      case TakeBack::kCannot:
        refusal->Index = n;
        refusal->Code = OpenCode::kNotAccessible;
        refusal->Cause =
            code == OpenCode::kOk ? Cause{0, kCannotTakeBack} : cause;
        refusal->Name = report_names_[n];
        if (entry.name() != report_names_[n]) refusal->Name = kJournalName;
        return false;
    }
  }
  if (removed && !dir_.Sync()) {
    platform::RaiseFault(platform::FaultKind::kInOutError);
  }
  return true;
}

void ReportTransaction::AddEntry(const JournalEntry& entry) {
  if (journaled_) EncodeJournalEntry(entry, journal_bytes_);
}

void ReportTransaction::FlushJournal() {
  if (!journaled_ || journal_written_ == journal_bytes_.size()) return;
  const std::string_view rest =
      std::string_view(journal_bytes_).substr(journal_written_);
  platform::WriteProgress written;
  const platform::WriteResult result =
      platform::WriteFully(journal_.fd(), {&rest, 1}, &written);
  journal_written_ += written.Written;
  if (result == platform::WriteResult::kInterrupted) TakeBackAndEnd();
  if (result != platform::WriteResult::kWritten ||
      !platform::SyncFile(journal_.fd())) {
    TakeBackAndFail();
  }
  // The journal's name must be on disk before any report changes, or a
  // power loss could take it and leave the change.
  if (!journal_synced_) {
    if (!dir_.Sync()) TakeBackAndFail();
    journal_synced_ = true;
  }
}

bool ReportTransaction::OpenReport(int n, uint64_t block_bytes,
                                   Refusal* refusal) {
  *refusal = Refusal{};
  refusal->Index = n;
  refusal->Name = report_names_[n];
  Report& report = reports_[n];
  JournalEntry& entry = report.Entry;
  entry = JournalEntry{};
  entry.Index = n;
  entry.BlockBytes = block_bytes;
  if (!entry.SetName(report_names_[n])) {
    refusal->Cause = Cause{ENAMETOOLONG, nullptr};
    return false;
  }
  const char* name = report_names_[n].c_str();
  // A file that appears between the attempts (another program making it)
  // is appended to, never emptied.
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool readable = true;
    refusal->Code =
        OpenReportFile(dir_, name, &report.File, &readable, &refusal->Cause);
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
        // From here on a take-back removes it.
        created = true;
        changed_ = true;
        made_ = true;
        opened_ = n + 1;
        report.Regular = true;
        if (!platform::Inspect(report.File.fd(), &entry.Identity)) {
          TakeBackAndFail();
        }
        entry.IdentityKnown = true;
      }
    }
    if (refusal->Code != OpenCode::kOk) return false;

    // A second name of a report already open (a link to it): its lock is
    // this run's already, and its entry takes this block too.
    FileInfo opened;
    if (!created && platform::Inspect(report.File.fd(), &opened) &&
        opened.IsRegular()) {
      for (int m = 0; m < n; ++m) {
        Report& earlier = reports_[m];
        if (earlier.Regular && earlier.SharesWith < 0 &&
            earlier.Entry.Identity.SameFile(opened)) {
          report.SharesWith = m;
          report.Regular = true;
          opened_ = n + 1;
          earlier.Entry.BlockBytes += block_bytes;
          AddEntry(earlier.Entry);
          return true;
        }
      }
    }

    // A device is written as it is, and never waited for: two reports may
    // be the same /dev/null.
    const bool device = !created && opened.Mode != 0 && !opened.IsRegular();
    switch (device ? LockResult::kUnsupported
                   : platform::LockFile(report.File.fd())) {
      case LockResult::kLocked:
      case LockResult::kUnsupported:
        break;
      case LockResult::kInterrupted:
        TakeBackAndEnd();
      case LockResult::kFailed:
        refusal->Code = OpenCode::kNotAccessible;
        refusal->Cause = Cause{errno, nullptr};
        if (!created) report.File.Reset();
        return false;
    }
    // Measured under the lock: a file just made is as it was made.
    FileInfo info = entry.Identity;
    if (!created &&
        !StillNamed(dir_, name, report.File.fd(),
                    readable ? Access::kReadWrite : Access::kWriteOnly,
                    &info)) {
      report.File.Reset();
      continue;
    }
    opened_ = n + 1;
    report.Regular = info.IsRegular();
    if (!report.Regular) return true;  // a device: written as it is
    entry.Created = created;
    entry.IdentityKnown = true;
    entry.Identity = info;
    entry.StartLength = info.Size;
    entry.PrefixKnown = readable;
    if (readable && !PrefixCrcOf(report.File.fd(), info.Size,
                                 &entry.PrefixCrc)) {
      TakeBackAndFail();
    }
    AddEntry(entry);
    return true;
  }
  refusal->Code = OpenCode::kNotAccessible;
  refusal->Cause = Cause{EEXIST, nullptr};
  return false;
}

void ReportTransaction::StartWriting() {
  FlushJournal();
  if (platform::InterruptPending()) TakeBackAndEnd();
  changed_ = true;
}

bool ReportTransaction::Append(int n, std::span<const std::string_view> pieces,
                               platform::WrittenPieces* written) {
  Report& report = reports_[n];
  return platform::WriteFully(report.File.fd(), pieces, &report.Written,
                              written) == platform::WriteResult::kWritten;
}

bool ReportTransaction::Sync(int n) {
  return platform::SyncFile(reports_[n].File.fd());
}

void ReportTransaction::Fail() { TakeBackAndFail(); }

void ReportTransaction::Commit() {
  // A stop signal from here on no longer ends the run: nothing looks at it
  // again, and the run ends as a complete one.
  if (platform::InterruptPending()) TakeBackAndEnd();
  // The new reports' names must be on disk before the commit, or a power
  // loss could take a committed report.
  if (made_ && !dir_.Sync()) TakeBackAndFail();
  done_ = true;
  // The commit empties the journal through its descriptor and syncs it, so
  // that a copy of its name moved elsewhere meanwhile says nothing either.
  // Removing the name, if it is still this journal's, only tidies up.
  if (journaled_ && !EmptyJournal()) {
    done_ = false;
    TakeBackAndFail();
  }
  journal_.Reset();
  for (Report& report : reports_) report.File.Reset();
}

bool ReportTransaction::EmptyJournal() {
  if (!platform::TruncateFile(journal_.fd(), 0) ||
      !platform::SyncFile(journal_.fd())) {
    return false;
  }
  if (StillNamed(dir_, kJournalName, journal_.fd(), Access::kReadOnly)) {
    (void)platform::RemoveName(dir_, kJournalName);
  }
  return true;
}

bool ReportTransaction::TakeBackOwn() {
  bool whole = true;
  bool removed = false;
  for (int n = opened_ - 1; n >= 0; --n) {
    Report& report = reports_[n];
    if (!report.File.IsOpen() || !report.Regular) continue;
    const JournalEntry& entry = report.Entry;
    if (entry.Created) {
      // A file this run made but could not look at yet holds nothing.
      FileInfo named;
      if (platform::InspectAt(dir_.fd(), entry.Name.data(), &named) &&
          named.IsRegular() &&
          (entry.IdentityKnown ? named.SameFile(entry.Identity)
                               : named.Size == 0)) {
        if (platform::RemoveName(dir_, entry.Name.data())) {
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
    if (now.Size != entry.StartLength + written) continue;
    if (!platform::TruncateFile(report.File.fd(), entry.StartLength) ||
        !platform::SyncFile(report.File.fd())) {
      whole = false;
    }
  }
  if (removed && !dir_.Sync()) whole = false;
  if (whole) {
    changed_ = false;
    if (journaled_ && !EmptyJournal()) whole = false;
  }
  done_ = true;
  journal_.Reset();
  for (Report& report : reports_) report.File.Reset();
  return whole;
}

void ReportTransaction::Abandon() {
  if (done_) return;
  if (!TakeBackOwn()) platform::RaiseFault(platform::FaultKind::kInOutError);
}

void ReportTransaction::TakeBackAndEnd() {
  TakeBackOwn();
  platform::EndByInterrupt();
}

void ReportTransaction::TakeBackAndFail() {
  TakeBackOwn();
  platform::RaiseFault(platform::FaultKind::kInOutError);
}

}  // namespace zuduvora
