#include "report/transaction.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/interrupt.h"
#include "platform/jobs.h"
#include "report/journal_file.h"
#include "report/report_lock.h"
#include "report/report_open.h"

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
  if (!done_ && (changed_ || journal_.IsOpen())) TakeBackOwn();
}

bool ReportTransaction::Begin(Refusal* refusal) {
  *refusal = Refusal{};
  refusal->Code = dir_.Open(directory_, &refusal->Cause);
  if (refusal->Code != OpenCode::kOk) return false;
  if (!AcquireJournal(Place(), &journal_bytes_, &journal_, &left, refusal)) {
    return false;
  }
  journaled_ = journal_.IsOpen();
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
    TakeBackAndFail(FileCause(kJournalName, errno));
  }
  // The journal's name must be on disk before any report changes, or a
  // power loss could take it and leave the change.
  if (!journal_synced_) {
    if (!dir_.Sync()) TakeBackAndFail(DirectoryCause(errno));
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
  if (!entry.SetName(report_names_[n])) {
    refusal->Cause = Cause{ENAMETOOLONG, nullptr};
    return false;
  }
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
        changed_ = true;
        made_ = true;
        opened_ = n + 1;
        report.Regular = true;
        if (!platform::Inspect(report.File.fd(), &entry.Identity)) {
          TakeBackAndFail(FileCause(report_names_[n], errno));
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
        reports_[m].Entry.BlockBytes += block_bytes;
        AddEntry(reports_[m].Entry);
        return true;
      }
    }

    // Measured under the lock: a file just made is as it was made.
    FileInfo info = entry.Identity;
    switch (HoldReport(dir_, name, report.File.fd(),
                       readable ? Access::kReadWrite : Access::kWriteOnly,
                       user_, opened, created, &info)) {
      case Hold::kHeld:
        break;
      case Hold::kGone:
        report.File.Reset();
        continue;
      case Hold::kInterrupted:
        TakeBackAndEnd();
      case Hold::kLockFailed:
        refusal->Code = OpenCode::kNotAccessible;
        refusal->Cause = Cause{errno, nullptr};
        if (!created) report.File.Reset();
        return false;
      case Hold::kLookFailed:
        TakeBackAndFail(FileCause(report_names_[n], errno));
    }
    opened_ = n + 1;
    report.Regular = info.IsRegular();
    if (!report.Regular) return true;  // a device: written as it is
    entry.Created = created;
    entry.IdentityKnown = true;
    entry.Identity = info;
    entry.StartLength = info.Size;
    entry.BlockStart = block_start.substr(0, kBlockStartBytes);
    AddEntry(entry);
    return true;
  }
  refusal->Code = OpenCode::kNotAccessible;
  refusal->Cause = Cause{EEXIST, nullptr};
  return false;
}

void ReportTransaction::PrepareBlocks(std::span<BlockText* const> blocks) {
  // The turns of one file are written in order, those of a second name of
  // a report after the report's own, so that the blocks of one file never
  // mix.
  auto file_of = [&](size_t k) {
    return reports_[k].SharesWith < 0
               ? k
               : static_cast<size_t>(reports_[k].SharesWith);
  };
  std::array<size_t, 10> first_order{};
  std::array<size_t, 10> file_turns{};
  size_t most_turns = 0;
  size_t scratch_bytes = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    first_order[k] = file_turns[file_of(k)];
    file_turns[file_of(k)] += blocks[k]->Turns();
    most_turns = std::max(most_turns, file_turns[file_of(k)]);
    scratch_bytes = std::max(scratch_bytes, blocks[k]->ScratchBytes());
  }
  // The turns are taken in order of their place in their file, so that all
  // files go forward at once.
  jobs_.clear();
  for (size_t order = 0; order < most_turns; ++order) {
    for (size_t k = 0; k < blocks.size(); ++k) {
      if (order >= first_order[k] &&
          order - first_order[k] < blocks[k]->Turns()) {
        jobs_.push_back({k, order - first_order[k], file_of(k), order});
      }
    }
  }
  for (size_t f = 0; f < blocks.size(); ++f) {
    queues_[f].assign(file_turns[f], Made{});
  }
  threads_ = std::min(jobs_.size(), platform::UsableCores());
  // Two turns a thread: one being made, one waiting to be written.  Turns
  // take their memory in the order they are taken, so that the turn a file
  // waits for always has it.
  scratch_.clear();
  free_scratch_.clear();
  free_scratch_.reserve(2 * threads_);
  for (size_t i = 0; i < 2 * threads_; ++i) {
    if (scratch_bytes > 0) {
      scratch_.push_back(std::make_unique_for_overwrite<char[]>(scratch_bytes));
    }
    free_scratch_.push_back(scratch_bytes > 0 ? scratch_.back().get()
                                              : nullptr);
  }
}

size_t ReportTransaction::WriteBlocks(std::span<BlockText* const> blocks) {
  // Written side by side on as many threads as there are cores: the page
  // cache and the disk take several files at once faster than one after the
  // other, and the turns of one block are made side by side too.  A made
  // turn waits in its file's queue, and whichever thread finds the file's
  // next turn made and nobody writing the file writes it, and those after
  // it that are made by then: no thread waits for another's turn.  What
  // writing needs PrepareBlocks had before the first report was announced.
  std::vector<Job>& jobs = jobs_;
  std::array<std::vector<Made>, 10>& queues = queues_;
  std::vector<char*>& free_scratch = free_scratch_;
  const size_t threads = threads_;

  FlushJournal();
  if (platform::InterruptPending()) TakeBackAndEnd();
  changed_ = true;
  std::mutex mutex;  // guards everything below but `whole`
  std::condition_variable scratch_freed;
  size_t next_job = 0;
  std::array<size_t, 10> written_turns{};  // of each file
  std::array<bool, 10> writing{};          // a thread writes the file
  std::array<bool, 10> whole{};
  // Once one turn failed the run goes back: nothing is written after that.
  bool failed = false;

  // Writes turn `made` of its file; false when that failed.
  auto write_turn = [&](const Made& made) {
    const Job& job = *made.Of;
    BlockText& text = *blocks[job.Block];
    Report& report = reports_[job.Block];
    if (job.Turn == 0) report.Written = {};
    bool ok = platform::WriteFully(report.File.fd(), made.Text.Pieces,
                                   &report.Written, text.Written()) ==
              platform::WriteResult::kWritten;
    if (ok && job.Turn + 1 == text.Turns()) {
      ok = platform::SyncFile(report.File.fd());
      whole[job.Block] = ok;
    }
    return ok;
  };
  auto work = [&](size_t) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      scratch_freed.wait(lock, [&] {
        return failed || next_job == jobs.size() || !free_scratch.empty();
      });
      if (failed || next_job == jobs.size()) return;
      const Job& job = jobs[next_job++];
      Made& made = queues[job.File][job.Order];
      made.Text.Scratch = free_scratch.back();
      free_scratch.pop_back();
      lock.unlock();
      const bool ok = blocks[job.Block]->Make(job.Turn, made.Text);
      lock.lock();
      if (!ok) {
        failed = true;
        scratch_freed.notify_all();
        return;
      }
      made.Of = &job;
      if (writing[job.File]) continue;
      writing[job.File] = true;
      std::vector<Made>& queue = queues[job.File];
      size_t& next = written_turns[job.File];
      while (!failed && next < queue.size() && queue[next].Of != nullptr) {
        const Made& ready = queue[next];
        lock.unlock();
        const bool written = write_turn(ready);
        const int error = errno;
        lock.lock();
        free_scratch.push_back(ready.Text.Scratch);
        scratch_freed.notify_one();
        if (!written) {
          if (!failed) {
            failed_write_ = static_cast<int>(ready.Of->Block);
            write_error_ = error;
          }
          failed = true;
          scratch_freed.notify_all();
          return;
        }
        ++next;
      }
      writing[job.File] = false;
    }
  };
  platform::RunJobs(threads, threads, work);
  if (platform::InterruptPending()) TakeBackAndEnd();
  size_t done = 0;
  while (done < blocks.size() && whole[done]) ++done;
  return done;
}

void ReportTransaction::Fail(const platform::FaultCause& cause) {
  if (failed_write_ >= 0) {
    TakeBackAndFail(FileCause(report_names_[failed_write_], write_error_));
  }
  TakeBackAndFail(cause);
}

void ReportTransaction::Commit() {
  // A stop signal from here on no longer ends the run: nothing looks at it
  // again, and the run ends as a complete one.
  if (platform::InterruptPending()) TakeBackAndEnd();
  // The new reports' names must be on disk before the commit, or a power
  // loss could take a committed report.
  if (made_ && !dir_.Sync()) TakeBackAndFail(DirectoryCause(errno));
  done_ = true;
  // The commit empties the journal through its descriptor and syncs it, so
  // that a copy of its name moved elsewhere meanwhile says nothing either.
  // Removing the name, if it is still this journal's, only tidies up.
  if (journaled_ && !EmptyJournal()) {
    const int error = errno;
    done_ = false;
    TakeBackAndFail(FileCause(kJournalName, error));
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

bool ReportTransaction::TakeBackOwn() {
  bool whole = true;
  bool removed = false;
  // A block left where another program wrote behind it.
  bool block_kept = false;
  for (int n = opened_ - 1; n >= 0; --n) {
    Report& report = reports_[n];
    if (!report.File.IsOpen() || !report.Regular) continue;
    const JournalEntry& entry = report.Entry;
    if (entry.Created) {
      // A file this run made but could not look at yet holds nothing.  The
      // name is there (the run holds the journal's lock): a look that finds
      // nothing failed.
      FileInfo named;
      if (!platform::InspectAt(dir_.fd(), entry.Name.data(), &named)) {
        whole = false;
      } else if (named.IsRegular() &&
                 (entry.IdentityKnown ? named.SameFile(entry.Identity)
                                      : named.Size == 0)) {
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
  if (whole) {
    changed_ = false;
    if (journaled_ && !EmptyJournal()) whole = false;
  }
  left = block_kept   ? ReportsLeft::kNotRolledBack
         : whole      ? ReportsLeft::kAsTheyWere
         : journaled_ ? ReportsLeft::kJournalKept
                      : ReportsLeft::kNotRolledBack;
  done_ = true;
  journal_.Reset();
  for (Report& report : reports_) report.File.Reset();
  return whole;
}

void ReportTransaction::Abandon() {
  if (done_) return;
  if (!TakeBackOwn()) {
    platform::RaiseFault(platform::FaultKind::kInOutError,
                         DirectoryCause(0, kCannotRollBack));
  }
}

void ReportTransaction::TakeBackAndEnd() {
  TakeBackOwn();
  platform::EndByInterrupt(left == ReportsLeft::kAsTheyWere);
}

void ReportTransaction::TakeBackAndFail(const platform::FaultCause& cause) {
  TakeBackOwn();
  platform::RaiseFault(platform::FaultKind::kInOutError, cause);
}

platform::FaultCause ReportTransaction::FileCause(std::string_view name,
                                                  int error) const {
  return {directory_, name, error};
}

platform::FaultCause ReportTransaction::DirectoryCause(
    int error, const char* reason) const {
  return {directory_.empty() ? std::string_view(".") : directory_,
          {},
          error,
          reason};
}

ReportsLeft ReportTransaction::Left() { return left; }

}  // namespace zuduvora
