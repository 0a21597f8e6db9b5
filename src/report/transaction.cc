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
#include "report/report_open.h"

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
constexpr char kEarlierJournal[] =
    "das Journal eines abgebrochenen Laufs stammt von einer frueheren "
    "Version";
constexpr char kCannotRollBack[] = "der Lauf kann nicht zurueckgenommen werden";

// What the last transaction left of the reports, should the run end now.
// One run is one transaction, on the main thread.
ReportsLeft left = ReportsLeft::kAsTheyWere;

// Removes what stands at the journal's name at most this many times: each
// is something planted, put back as soon as it is gone.  Finding the name
// taken by another run's new journal, or gone once its lock is had (the run
// that held it committed), is no failed attempt: however many runs wait,
// each gets its turn.
constexpr int kJournalRemovals = 8;

// Opens `name` for reading and writing, else for one of them: a report
// that may not be read can still be appended to, as a drop box is.
OpenCode OpenReportFile(const platform::Directory& dir, const char* name,
                        FileHandle* file, bool* readable, Cause* cause) {
  *readable = true;
  const uid_t user = platform::EffectiveUser();
  OpenCode code =
      OpenReportAt(dir, name, Access::kReadWrite, user, file, cause);
  if (code == OpenCode::kNotAccessible && cause->Error == EACCES) {
    *readable = false;
    code = OpenReportAt(dir, name, Access::kWriteOnly, user, file, cause);
  }
  return code;
}

enum class Named { kYes, kNo, kUnknown };

// Whether `name` in `dir` still names the file open at `fd`, as it did when
// opened: a run that rolled a report back may have removed it meanwhile.
// kUnknown when a look failed.  `*locked`, when given, is what the open file
// is now.
Named StillNamed(const platform::Directory& dir, const char* name, int fd,
                 Access access, FileInfo* locked_info = nullptr) {
  FileInfo own, named;
  FileInfo& locked = locked_info != nullptr ? *locked_info : own;
  if (!platform::Inspect(fd, &locked)) return Named::kUnknown;
  if (!platform::InspectAt(dir.fd(), name, &named)) {
    return errno == ENOENT ? Named::kNo : Named::kUnknown;
  }
  if (!named.IsLink()) return named.SameFile(locked) ? Named::kYes : Named::kNo;
  FileHandle again;
  Cause cause;
  switch (OpenReportAt(dir, name, access, platform::EffectiveUser(), &again,
                       &cause)) {
    case OpenCode::kOk:
      break;
    case OpenCode::kPathNotFound:
      return Named::kNo;
    default:
      // A link this run may no longer follow leads elsewhere now.
      return cause.Reason != nullptr ? Named::kNo : Named::kUnknown;
  }
  if (!platform::Inspect(again.fd(), &named)) return Named::kUnknown;
  return named.SameFile(locked) ? Named::kYes : Named::kNo;
}

}  // namespace

ReportTransaction::ReportTransaction(std::string directory, std::string prefix)
    : directory_(std::move(directory)), prefix_(std::move(prefix)) {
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
        // The directory may not be written: no journal is there, none can
        // be made, and no report can be made; the run goes on without one.
        return true;
      }
      if (error != 0) return RefuseJournal(refusal, Cause{error, nullptr});
    }
    if (error != 0) {
      // A link, a directory, a FIFO without a reader: no run's journal, so
      // no lock to wait for.
      if (error != ELOOP && error != EISDIR && error != ENXIO) {
        // What is there stays: a dead run's journal, perhaps.
        FileInfo there;
        if (platform::InspectAt(dir_.fd(), name, &there) ? there.Size > 0
                                                         : errno != ENOENT) {
          left = ReportsLeft::kJournalKept;
        }
        return RefuseJournal(refusal, Cause{error, nullptr});
      }
      if (!platform::RemoveName(dir_, name)) {
        return RefuseJournal(refusal, Cause{0, kJournalTaken});
      }
      ++removals;
      continue;
    }
    const int fd = journal.fd();
    // A run that stops here leaves no journal of its making, unless another
    // run has taken it over meanwhile (and so holds its lock).
    left = made ? ReportsLeft::kAsTheyWere : ReportsLeft::kJournalKept;
    auto tidy = [&] {
      if (made && platform::TryLockFile(fd) &&
          StillNamed(dir_, name, fd, Access::kReadOnly) == Named::kYes) {
        (void)platform::RemoveName(dir_, name);
      }
    };
    auto refuse = [&](Cause cause) {
      tidy();
      return RefuseJournal(refusal, cause);
    };
    // What the journal holds, read into journal_bytes_; a read that fails
    // leaves what is there unknown.
    auto read = [&] {
      journal_bytes_.resize(kMaxJournalBytes + 1);
      const int64_t size = platform::ReadFully(fd, 0, journal_bytes_.data(),
                                               journal_bytes_.size());
      if (size < 0) {
        const int error = errno;
        tidy();
        platform::RaiseFault(platform::FaultKind::kInOutError,
                             FileCause(name, error));
      }
      journal_bytes_.resize(static_cast<size_t>(size));
    };
    FileInfo info;
    if (!platform::Inspect(fd, &info)) {
      const int error = errno;
      tidy();
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           FileCause(name, error));
    }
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
        tidy();
        platform::EndByInterrupt(left == ReportsLeft::kAsTheyWere);  // nothing written yet
      case LockResult::kUnsupported: {
        // Without a lock a living run's journal cannot be told from an
        // interrupted one's: none is used.  One just made is nobody's; one
        // that holds anything may be an interrupted run's, which only a run
        // that can lock it may roll back.
        const Cause cause{errno, nullptr};
        if (made) {
          (void)platform::RemoveName(dir_, name);
          return true;
        }
        read();
        Journal found;
        const bool empty =
            journal_bytes_.size() <= kMaxJournalBytes &&
            DecodeJournal(journal_bytes_, &found) == JournalContent::kEmpty;
        journal_bytes_.clear();
        return empty || RefuseJournal(refusal, cause);
      }
      case LockResult::kFailed:
        return refuse(Cause{errno, nullptr});
    }
    switch (StillNamed(dir_, name, fd, Access::kReadOnly, &info)) {
      case Named::kYes:
        break;
      case Named::kNo:
        continue;
      case Named::kUnknown:
        // Under its lock, but whether it is still the journal is not known:
        // a journal this run made stays (empty) for the next run.
        platform::RaiseFault(platform::FaultKind::kInOutError,
                             FileCause(name, errno));
    }

    // A journal is one file of one name: a second name could be another
    // file's, which the journal's writes would change.
    const bool own = writable && info.Owner == platform::EffectiveUser() && info.Links == 1;
    read();
    Journal found;
    const JournalContent content = journal_bytes_.size() > kMaxJournalBytes
                                       ? JournalContent::kForeign
                                       : DecodeJournal(journal_bytes_, &found);
    if (content == JournalContent::kEarlierFormat) {
      return RefuseJournal(refusal, Cause{0, kEarlierJournal});
    }
    // The entries' block starts lie in journal_bytes_ until it is cleared.
    if (content == JournalContent::kEntries &&
        !TakeBackDeadRun(found, info, refusal)) {
      return false;
    }
    journal_bytes_.clear();
    if (own && content != JournalContent::kForeign) {
      // This user's journal, now empty: it serves this run.
      if (info.Size > 0 &&
          (!platform::TruncateFile(fd, 0) || !platform::SyncFile(fd))) {
        platform::RaiseFault(platform::FaultKind::kInOutError,
                             FileCause(name, errno));
      }
      journal_ = std::move(journal);
      journaled_ = true;
      EncodeJournalHeader(journal_bytes_);
      return true;
    }
    // Another user's journal, or something else by the name: gone once its
    // entries are rolled back, so that this run can make its own.
    if (!platform::RemoveName(dir_, name)) {
      return RefuseJournal(refusal, Cause{0, kJournalTaken});
    }
    left = ReportsLeft::kAsTheyWere;
    ++removals;
    if (!dir_.Sync()) {
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           DirectoryCause(errno));
    }
  }
  return RefuseJournal(refusal, Cause{0, kJournalTaken});
}

bool ReportTransaction::TakeBackDeadRun(const Journal& journal,
                                        const FileInfo& journal_file,
                                        Refusal* refusal) {
  // Whatever call fails here leaves the journal for the next run: nothing is
  // ever taken for "nothing to roll back" that a call did not say.
  // The report looked at, or null for the directory.
  const char* current = nullptr;
  auto fault = [&] {
    const int error = errno;
    platform::RaiseFault(platform::FaultKind::kInOutError,
                         current != nullptr ? FileCause(current, error)
                                            : DirectoryCause(error));
  };
  bool removed = false;
  for (int n = 0; n < 10; ++n) {
    if (!journal.Recorded[n]) continue;
    const JournalEntry& entry = journal.Entries[n];
    const char* name = entry.Name.data();
    current = name;
    FoundReport found;
    FileHandle file;
    bool readable = false;
    Cause cause;
    OpenCode code = OpenReportFile(dir_, name, &file, &readable, &cause);
    if (code == OpenCode::kPathNotFound) {
      // Absent only where a look at the name says so too; a link that leads
      // nowhere is opened once more.
      FileInfo named;
      if (platform::InspectAt(dir_.fd(), name, &named)) {
        if (!named.IsLink()) fault();
        code = OpenReportFile(dir_, name, &file, &readable, &cause);
      } else if (errno != ENOENT) {
        fault();
      }
    }
    char held[kBlockStartBytes];
    if (code == OpenCode::kOk) {
      found.Exists = true;
      if (!platform::Inspect(file.fd(), &found.Info)) fault();
      if (readable) {
        switch (platform::LockFile(file.fd())) {
          case LockResult::kLocked:
          case LockResult::kUnsupported:
            break;
          case LockResult::kInterrupted:
            platform::EndByInterrupt(left == ReportsLeft::kAsTheyWere);
          case LockResult::kFailed:
            fault();
        }
        found.Opened = true;
        // Measured again under the lock, and read from the recorded length
        // on, as far as the block's start that the entry keeps.
        if (!platform::Inspect(file.fd(), &found.Info)) fault();
        if (found.Info.IsRegular() && found.Info.Size > entry.StartLength) {
          const size_t count = static_cast<size_t>(std::min<uint64_t>(
              found.Info.Size - entry.StartLength, entry.BlockStart.size()));
          if (platform::ReadFully(file.fd(), entry.StartLength, held, count) !=
              static_cast<int64_t>(count)) {
            fault();
          }
          found.Held = {held, count};
        }
      }
    } else if (code != OpenCode::kPathNotFound) {
      // Something is there that this run may not open.  Where the name is no
      // link, it can be looked at all the same; behind a link it is taken
      // for the report, in the state that needs rolling back.
      found.Exists = true;
      if (!platform::InspectAt(dir_.fd(), name, &found.Info)) fault();
      found.Unseen = found.Info.IsLink();
    }
    switch (
        DecideTakeBack(entry, found, journal_file, platform::EffectiveUser())) {
      case TakeBack::kKeep:
        break;
      case TakeBack::kCutBack:
        if (!platform::TruncateFile(file.fd(), entry.StartLength) ||
            !platform::SyncFile(file.fd())) {
          fault();
        }
        break;
      case TakeBack::kRemove: {
        // Only the file that was made: the name may have become a link.
        FileInfo named;
        if (!platform::InspectAt(dir_.fd(), name, &named)) fault();
        if (named.IsRegular() && named.SameFile(found.Info)) {
          if (!platform::RemoveExistingName(dir_, name)) fault();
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
  current = nullptr;
  if (removed && !dir_.Sync()) fault();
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
          TakeBackAndFail(FileCause(report_names_[n], errno));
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
    if (!created) {
      const Named named =
          StillNamed(dir_, name, report.File.fd(),
                     readable ? Access::kReadWrite : Access::kWriteOnly, &info);
      if (named == Named::kUnknown) {
        TakeBackAndFail(FileCause(report_names_[n], errno));
      }
      if (named == Named::kNo) {
        report.File.Reset();
        continue;
      }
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
  if (StillNamed(dir_, kJournalName, journal_.fd(), Access::kReadOnly) ==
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
