#include "report/transaction.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "platform/fault.h"
#include "platform/stop_signals.h"
#include "report/journal_file.h"
#include "report/report_open.h"

namespace zuduvora {
namespace {

using platform::Access;
using platform::FileInfo;
using platform::Status;

constexpr char kCannotRollBack[] = "der Lauf kann nicht zurueckgenommen werden";

// Attempts to open or make one report: a file that appears meanwhile is
// appended to, never emptied.  An attempt that finds the name changed
// under it fails as a name taken (EEXIST) does, and the next looks again.
constexpr int kOpenAttempts = 3;

// Whether the `length` bytes at `a` and at `b` of the file `fd` are the
// same, read in small pieces on the stack, which a writing thread has
// little of: the last bytes first (a block's totals row), then from the
// start; false when a read fails.
bool SameBytes(int fd, uint64_t a, uint64_t b, uint64_t length) {
  constexpr size_t kPieceBytes = 4096;
  char one[kPieceBytes];
  char other[kPieceBytes];
  auto same = [&](uint64_t at, size_t size) {
    const auto whole = static_cast<int64_t>(size);
    return platform::ReadFully(fd, a + at, one, size) == whole &&
           platform::ReadFully(fd, b + at, other, size) == whole &&
           std::memcmp(one, other, size) == 0;
  };
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(length, 128));
  if (!same(length - tail, tail)) return false;
  for (uint64_t at = 0; at < length; at += kPieceBytes) {
    if (!same(at, static_cast<size_t>(
                      std::min<uint64_t>(kPieceBytes, length - at)))) {
      return false;
    }
  }
  return true;
}

// The length of two blocks one behind the other.
uint64_t AddLength(uint64_t a, uint64_t b) {
  return b > kLengthNotKnown - a ? kLengthNotKnown : a + b;
}

}  // namespace

ReportTransaction::ReportTransaction(const std::string& dir)
    : directory_(dir.substr(0, dir.rfind('/') + 1)),
      user_(platform::EffectiveUser()) {
  const std::string prefix = dir.substr(dir.rfind('/') + 1);
  for (int n = 0; n < kMsnIndexCount; ++n) {
    names_[n] = prefix + "logfile." + std::to_string(n);
    reports_[n].Start.reserve(kBlockStartBytes);
  }
  // One more than any journal, so that a longer file shows when read.
  journal_bytes_.reserve(kMaxJournalBytes + 1);
}

bool ReportTransaction::Begin(Refusal* refusal) {
  const Status open = dir_.Open(directory_);
  if (!open.ok()) {
    *refusal = Dir().Refuse(0, open);
    return false;
  }
  reached_ = true;
  if (!AcquireJournal(Dir(), &journal_bytes_, &journal_, &left_, refusal)) {
    return false;
  }
  live_ = true;
  return true;
}

bool ReportTransaction::FlushJournal() {
  if (!Journaled()) return true;
  const bool first = journal_written_ == 0;
  const std::string_view rest =
      std::string_view(journal_bytes_).substr(journal_written_);
  platform::WriteProgress written;
  const Status write =
      platform::WriteFully(journal_.fd(), {&rest, 1}, &written);
  journal_written_ += written.Written;
  if (write.stopped()) return false;
  if (!write.ok()) Dir().Fail(kJournalName, write);
  if (!platform::SyncFile(journal_.fd())) Dir().Fail(kJournalName);
  // The journal's name reaches the disk before any report changes.
  if (first && !dir_.Sync()) Dir().Fail();
  return true;
}

bool ReportTransaction::OpenReport(int n, uint64_t block_bytes,
                                   std::string_view block_start,
                                   Refusal* refusal) {
  JournalEntry& entry = reports_[n].Entry;
  entry = JournalEntry{};
  entry.Index = n;
  entry.BlockBytes = block_bytes;
  // A name too long for an entry is refused by the open first.
  entry.SetName(names_[n]);
  Status opened = Status::Error(EEXIST);
  for (int attempt = 0; attempt < kOpenAttempts && opened.error() == EEXIST;
       ++attempt) {
    opened = TryOpenReport(n, block_bytes, block_start);
  }
  if (!opened.ok()) {
    *refusal = Dir().Refuse(n, opened, names_[n]);
    return false;
  }
  opened_ = n + 1;
  return true;
}

// Recorded before the file is made: a crash right after leaves no new file.
Status ReportTransaction::MakeReport(int n) {
  Report& report = reports_[n];
  JournalEntry& entry = report.Entry;
  entry.Created = true;
  entry.IdentityKnown = false;
  if (Journaled()) EncodeJournalEntry(entry, journal_bytes_);
  if (!FlushJournal()) return Status::Stopped();
  const Status made =
      platform::OpenAt(dir_.fd(), names_[n].c_str(), Access::kReadWrite,
                       platform::Opening::kCreating, &report.File, 0666);
  if (!made.ok()) return made;
  // From here on a roll-back removes it.
  made_ = true;
  opened_ = n + 1;
  report.Regular = true;
  if (!platform::Inspect(report.File.fd(), &entry.Identity)) {
    Dir().Fail(names_[n]);
  }
  entry.IdentityKnown = true;
  return {};
}

bool ReportTransaction::SharesEarlier(int n, const FileInfo& opened,
                                      uint64_t block_bytes) {
  // The lowest earlier report that is this file: only one the run locked
  // as a file of its own has an identity (no file has inode 0).
  int m = 0;
  while (m < n && !reports_[m].Entry.Identity.SameFile(opened)) ++m;
  if (m == n) return false;
  // Its lock is this run's already, and its entry takes this block too.
  Report& report = reports_[n];
  report.SharesWith = m;
  report.Regular = true;
  uint64_t& bytes = reports_[m].Entry.BlockBytes;
  bytes = AddLength(bytes, block_bytes);
  if (Journaled()) EncodeJournalEntry(reports_[m].Entry, journal_bytes_);
  return true;
}

Status ReportTransaction::TryOpenReport(int n, uint64_t block_bytes,
                                        std::string_view block_start) {
  Report& report = reports_[n];
  JournalEntry& entry = report.Entry;
  bool readable = true;
  const Status open =
      OpenReportFile(dir_, names_[n].c_str(), user_, &report.File, &readable);
  const bool created = open.NotFound();
  if (created) {
    const Status made = MakeReport(n);
    if (!made.ok()) return made;
  } else if (!open.ok()) {
    return open;
  }
  FileInfo opened;
  if (!created && platform::Inspect(report.File.fd(), &opened) &&
      SharesEarlier(n, opened, block_bytes)) {
    return {};
  }
  // Measured under the lock: a file just made is as it was made.
  FileInfo info = entry.Identity;
  bool gone = false;
  const Status lock =
      LockReport(Dir(), n, report.File.fd(),
                 readable ? Access::kReadWrite : Access::kWriteOnly, opened,
                 created, &info, &gone);
  if (!lock.ok() || gone) {
    if (!created) report.File.Reset();
    return gone ? Status::Error(EEXIST) : lock;
  }
  report.Regular = info.IsRegular();
  if (!report.Regular) return {};  // a device: written as it is
  entry.Created = created;
  entry.IdentityKnown = true;
  entry.Identity = info;
  entry.StartLength = info.Size;
  report.Start.assign(block_start.substr(0, kBlockStartBytes));
  entry.BlockStart = report.Start;
  if (Journaled()) EncodeJournalEntry(entry, journal_bytes_);
  return {};
}

bool ReportTransaction::StartWriting() {
  return FlushJournal() && !platform::StopSignalPending();
}

bool ReportTransaction::StartRecorded(int n) const {
  const Report& report = reports_[n];
  return !Journaled() || !report.Regular || report.SharesWith >= 0 ||
         report.Entry.StartWhole();
}

bool ReportTransaction::RecordStart(int n, uint64_t block_bytes,
                                    std::string_view start) {
  Report& report = reports_[n];
  // The second names' blocks go behind this one.
  for (int k = n + 1; k < opened_; ++k) {
    if (reports_[k].SharesWith == n) {
      block_bytes = AddLength(block_bytes, reports_[k].Entry.BlockBytes);
    }
  }
  report.Entry.BlockBytes = block_bytes;
  report.Start.assign(start.substr(0, kBlockStartBytes));
  report.Entry.BlockStart = report.Start;
  EncodeJournalEntry(report.Entry, journal_bytes_);
  if (FlushJournal()) return true;
  report.WriteError = EINTR;
  return false;
}

bool ReportTransaction::Append(int n,
                               std::span<const std::string_view> pieces) {
  Report& report = reports_[n];
  const Status write =
      platform::WriteFully(report.File.fd(), pieces, &report.Written);
  if (write.ok()) return true;
  report.WriteError = write.stopped() ? EINTR : write.error();
  return false;
}

bool ReportTransaction::Sync(int n) {
  Report& report = reports_[n];
  if (platform::SyncFile(report.File.fd())) return true;
  report.WriteError = errno;
  return false;
}

bool ReportTransaction::RepeatsBlockBefore(int n) const {
  const Report& report = reports_[n];
  const uint64_t length = report.Written.Written;
  if (!report.Regular || report.Written.Start < 0 || length == 0) return false;
  const auto start = static_cast<uint64_t>(report.Written.Start);
  return start >= length &&
         SameBytes(report.File.fd(), start - length, start, length);
}

void ReportTransaction::RaiseWriteFault() {
  int n = 0;
  while (n + 1 < opened_ && reports_[n].WriteError < 0) ++n;
  Dir().Fail(names_[n], Status::Error(reports_[n].WriteError));
}

bool ReportTransaction::Commit() {
  // The last look at a stop signal: from here on the run ends complete.
  if (platform::StopSignalPending()) return false;
  // The new reports' names reach the disk before the commit.
  if (made_ && !dir_.Sync()) Dir().Fail();
  // Emptied through its descriptor, so that a copy of its name moved
  // elsewhere says nothing either; removing the name only tidies up.
  if (Journaled() && !EmptyJournal()) Dir().Fail(kJournalName);
  Close();
  return true;
}

bool ReportTransaction::EmptyJournal() {
  if (!CutBack(journal_.fd(), 0)) return false;
  RemoveJournalName(Dir(), journal_.fd());
  return true;
}

bool ReportTransaction::RollBackReport(int n, bool* removed, bool* kept) {
  Report& report = reports_[n];
  // A device is written as it is; a second name is cut back with its file.
  if (!report.Regular || report.SharesWith >= 0) return true;
  const JournalEntry& entry = report.Entry;
  FileInfo info;
  if (entry.Created) {
    // Looked at by its name; a name that is gone (another program's doing,
    // possible only where no journal's lock is held) leaves the roll-back
    // incomplete.
    const char* name = entry.Name.data();
    if (!platform::InspectAt(dir_.fd(), name, &info)) return false;
    // Only the file that was made, never through a link, and only with no
    // bytes or the run's behind where it was locked: one the run never
    // locked, its entry not whole, has another program's.
    if (!info.IsRegular() ||
        (entry.IdentityKnown && !info.SameFile(entry.Identity)) ||
        (info.Size > 0 &&
         (info.Size <= entry.StartLength || entry.BlockStart.empty()))) {
      return true;
    }
    if (!platform::RemoveName(dir_, name)) return false;
    *removed = true;
    return true;
  }
  uint64_t written = report.Written.Written;
  for (int k = n + 1; k < opened_; ++k) {
    if (reports_[k].SharesWith == n) written += reports_[k].Written.Written;
  }
  if (written == 0) return true;
  if (!platform::Inspect(report.File.fd(), &info)) return false;
  // Bytes another program added, ignoring the lock, would go too: kept.
  if (info.Size != entry.StartLength + written) {
    *kept = true;
    return true;
  }
  return CutBack(report.File.fd(), entry.StartLength);
}

bool ReportTransaction::RollBack() {
  if (!live_) return true;
  bool whole = true;
  bool removed = false;
  bool kept = false;
  for (int n = opened_ - 1; n >= 0; --n) {
    if (!RollBackReport(n, &removed, &kept)) whole = false;
  }
  if (removed && !dir_.Sync()) whole = false;
  if (whole && Journaled() && !EmptyJournal()) whole = false;
  left_ = kept          ? ReportsLeft::kNotRolledBack
          : whole       ? ReportsLeft::kAsTheyWere
          : Journaled() ? ReportsLeft::kJournalKept
                        : ReportsLeft::kNotRolledBack;
  Close();
  return whole;
}

ReportsLeft ReportTransaction::Left() const {
  return reached_ ? left_ : JournalLeftIn(directory_);
}

void ReportTransaction::RaiseNotRolledBack() const {
  platform::RaiseFault(
      platform::FaultKind::kInOutError,
      Status::Reason(kCannotRollBack).About(PathInCause(directory_)));
}

void ReportTransaction::Close() {
  live_ = false;
  journal_.Reset();
  for (Report& report : reports_) report.File.Reset();
}

}  // namespace zuduvora
