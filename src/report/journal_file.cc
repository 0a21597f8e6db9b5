#include "report/journal_file.h"

#include <errno.h>

#include <utility>

#include "platform/fault.h"
#include "report/journal.h"
#include "report/recovery.h"
#include "report/report_open.h"
#include "report/run_end.h"

namespace zuduvora {
namespace {

using platform::Access;
using platform::Cause;
using platform::FileHandle;
using platform::FileInfo;
using platform::LockResult;

constexpr char kJournalTaken[] =
    "der Name des Journals ist von etwas anderem belegt";
constexpr char kEarlierJournal[] =
    "das Journal eines abgebrochenen Laufs stammt von einer frueheren "
    "Version";

// Removes what stands at the journal's name at most this many times: each
// is something planted, put back as soon as it is gone.  Finding the name
// taken by another run's new journal, or gone once its lock is had (the run
// that held it committed), is no failed attempt: however many runs wait,
// each gets its turn.
constexpr int kJournalRemovals = 8;

bool RefuseJournal(Refusal* refusal, Cause cause) {
  refusal->Index = 0;
  refusal->Code = platform::OpenCode::kNotAccessible;
  refusal->Cause = cause;
  refusal->Name = kJournalName;
  return false;
}

}  // namespace

bool AcquireJournal(const RunDirectory& dir, std::string* bytes,
                    FileHandle* journal, ReportsLeft* left, Refusal* refusal) {
  const char* name = kJournalName;
  for (int removals = 0; removals < kJournalRemovals;) {
    FileHandle file;
    bool writable = true;
    int error = platform::OpenPlain(dir.Dir, name, Access::kReadWrite,
                                    /*create=*/false, &file);
    if (error == EACCES) {
      // Another user's journal: it can still be read and locked.
      writable = false;
      error = platform::OpenPlain(dir.Dir, name, Access::kReadOnly,
                                  /*create=*/false, &file);
    }
    bool made = false;
    if (error == ENOENT) {
      error = platform::OpenPlain(dir.Dir, name, Access::kReadWrite,
                                  /*create=*/true, &file);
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
      // A link, a directory, a socket: no run's journal, so no lock to wait
      // for.
      if (error != ELOOP && error != EISDIR && error != ENXIO) {
        // What is there stays: an interrupted run's journal, perhaps.
        FileInfo there;
        if (platform::InspectAt(dir.Dir.fd(), name, &there) ? there.Size > 0
                                                            : errno != ENOENT) {
          *left = ReportsLeft::kJournalKept;
        }
        return RefuseJournal(refusal, Cause{error, nullptr});
      }
      if (!platform::RemoveName(dir.Dir, name)) {
        return RefuseJournal(refusal, Cause{0, kJournalTaken});
      }
      ++removals;
      continue;
    }
    const int fd = file.fd();
    // A run that stops here leaves no journal of its making, unless another
    // run has taken it over meanwhile (and so holds its lock).
    *left = made ? ReportsLeft::kAsTheyWere : ReportsLeft::kJournalKept;
    auto tidy = [&] {
      if (made && platform::TryLockFile(fd) &&
          StillNamed(dir.Dir, name, fd, Access::kReadOnly, dir.User) ==
              Named::kYes) {
        (void)platform::RemoveName(dir.Dir, name);
      }
    };
    auto refuse = [&](Cause cause) {
      tidy();
      return RefuseJournal(refusal, cause);
    };
    // What the journal holds, read into *bytes; a read that fails leaves
    // what is there unknown.
    auto read = [&] {
      bytes->resize(kMaxJournalBytes + 1);
      const int64_t size =
          platform::ReadFully(fd, 0, bytes->data(), bytes->size());
      if (size < 0) {
        const int error = errno;
        tidy();
        platform::RaiseFault(platform::FaultKind::kInOutError,
                             dir.FileCause(name, error));
      }
      bytes->resize(static_cast<size_t>(size));
    };
    FileInfo info;
    if (!platform::Inspect(fd, &info)) {
      const int error = errno;
      tidy();
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           dir.FileCause(name, error));
    }
    if (!info.IsRegular()) {
      // No journal, so none that a run stopping here would leave.
      *left = ReportsLeft::kAsTheyWere;
      file.Reset();
      if (!platform::RemoveName(dir.Dir, name)) {
        return RefuseJournal(refusal, Cause{0, kJournalTaken});
      }
      ++removals;
      continue;
    }
    // A journal's name is never removed without its lock: a living run's
    // journal may look like anything before the run has written it.
    const LockResult lock = platform::LockFile(fd);
    if (lock == LockResult::kInterrupted) {
      tidy();
      // Nothing written yet.
      EndByStopSignal(*left == ReportsLeft::kAsTheyWere);
    }
    if (lock == LockResult::kUnsupported) {
      // Without a lock a living run's journal cannot be told from an
      // interrupted one's: none is used.  One just made is nobody's; one
      // that holds anything may be an interrupted run's, which only a run
      // that can lock it may roll back.
      const Cause cause{errno, nullptr};
      if (made) {
        (void)platform::RemoveName(dir.Dir, name);
        return true;
      }
      read();
      Journal found;
      const bool empty =
          bytes->size() <= kMaxJournalBytes &&
          DecodeJournal(*bytes, &found) == JournalContent::kEmpty;
      bytes->clear();
      if (!empty) return RefuseJournal(refusal, cause);
      return true;
    }
    if (lock == LockResult::kFailed) return refuse(Cause{errno, nullptr});
    const Named named =
        StillNamed(dir.Dir, name, fd, Access::kReadOnly, dir.User, &info);
    if (named == Named::kNo) continue;
    if (named == Named::kUnknown) {
      // Under its lock, but whether it is still the journal is not known:
      // a journal this run made stays (empty) for the next run.
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           dir.FileCause(name, errno));
    }

    // A journal is one file of one name: a second name could be another
    // file's, which the journal's writes would change.
    const bool own = writable && info.Owner == dir.User && info.Links == 1;
    read();
    Journal found;
    const JournalContent content = bytes->size() > kMaxJournalBytes
                                       ? JournalContent::kForeign
                                       : DecodeJournal(*bytes, &found);
    if (content == JournalContent::kEarlierFormat) {
      return RefuseJournal(refusal, Cause{0, kEarlierJournal});
    }
    // The entries' block starts lie in *bytes until it is cleared.
    if (content == JournalContent::kEntries &&
        !RollBackInterruptedRun(dir, found, info, refusal)) {
      return false;
    }
    bytes->clear();
    if (own && content != JournalContent::kForeign) {
      // This user's journal, now empty: it serves this run.
      if (info.Size > 0 &&
          (!platform::TruncateFile(fd, 0) || !platform::SyncFile(fd))) {
        platform::RaiseFault(platform::FaultKind::kInOutError,
                             dir.FileCause(name, errno));
      }
      *journal = std::move(file);
      EncodeJournalHeader(*bytes);
      return true;
    }
    // Another user's journal, or something else by the name: gone once its
    // entries are rolled back, so that this run can make its own.
    if (!platform::RemoveName(dir.Dir, name)) {
      return RefuseJournal(refusal, Cause{0, kJournalTaken});
    }
    *left = ReportsLeft::kAsTheyWere;
    ++removals;
    if (!dir.Dir.Sync()) {
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           dir.DirectoryCause(errno));
    }
  }
  return RefuseJournal(refusal, Cause{0, kJournalTaken});
}

}  // namespace zuduvora
