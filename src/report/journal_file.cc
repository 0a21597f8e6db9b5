#include "report/journal_file.h"

#include <errno.h>

#include <utility>

#include "platform/fault.h"
#include "report/journal.h"
#include "report/roll_back.h"
#include "report/report_open.h"

namespace zuduvora {
namespace {

using platform::Access;
using platform::FileHandle;
using platform::FileInfo;
using platform::Opening;
using platform::Status;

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

// One attempt's end: the journal is had (or none can be), the run is
// refused, or the next attempt follows, with what stood at the name
// removed or not.
enum class Attempt { kDone, kRefused, kAgain, kRemoved };

class JournalAcquirer {
 public:
  JournalAcquirer(const RunDirectory& dir, std::string* bytes,
                  FileHandle* journal, ReportsLeft* left, Refusal* refusal)
      : dir_(dir), bytes_(*bytes), journal_(*journal), left_(*left),
        refusal_(*refusal) {}

  bool Acquire() {
    for (int removals = 0; removals < kJournalRemovals;) {
      file_.Reset();
      switch (Try()) {
        case Attempt::kDone:
          return true;
        case Attempt::kRefused:
          return false;
        case Attempt::kRemoved:
          ++removals;
          break;
        case Attempt::kAgain:
          break;
      }
    }
    return Refuse(Status::Reason(kJournalTaken));
  }

 private:
  Attempt Try();
  Attempt Open();
  Attempt TakeOver();
  Attempt WithoutLocks(const Status& lock);

  bool Refuse(const Status& cause) {
    refusal_ = dir_.Refuse(0, cause, kJournalName);
    return false;
  }
  Attempt Refused(const Status& cause) {
    Refuse(cause);
    return Attempt::kRefused;
  }
  // Refuses the run after a journal it made is gone again, if still its.
  Attempt RefusedTidily(const Status& cause) {
    Tidy();
    return Refused(cause);
  }
  [[noreturn]] void Fail(const Status& failed) {
    Tidy();
    dir_.Fail(kJournalName, failed);
  }
  Attempt Remove() {
    if (!platform::RemoveName(dir_.Dir, kJournalName)) {
      return Refused(Status::Reason(kJournalTaken));
    }
    return Attempt::kRemoved;
  }
  void Tidy();
  void Read();

  const RunDirectory& dir_;
  std::string& bytes_;
  FileHandle& journal_;
  ReportsLeft& left_;
  Refusal& refusal_;
  FileHandle file_;
  bool writable_ = true;
  bool made_ = false;
};

// A run that stops here leaves no journal of its making: one it made goes,
// unless another run has taken it over meanwhile (and so holds its lock).
void JournalAcquirer::Tidy() {
  bool named = false;
  if (made_ && platform::TryLockFile(file_.fd()) &&
      StillNamed(dir_.Dir, kJournalName, file_.fd(), Access::kReadOnly,
                 dir_.User, &named)
          .ok() &&
      named) {
    (void)platform::RemoveName(dir_.Dir, kJournalName);
  }
}

// Reads the journal's bytes into bytes_; a read that fails leaves what
// is there unknown.
void JournalAcquirer::Read() {
  bytes_.resize(kMaxJournalBytes + 1);
  const int64_t size =
      platform::ReadFully(file_.fd(), 0, bytes_.data(), bytes_.size());
  if (size < 0) Fail(Status::LastError());
  bytes_.resize(static_cast<size_t>(size));
}

// Opens what stands at the journal's name into file_, or makes the journal:
// kDone with file_ open, or closed where none can be made.
Attempt JournalAcquirer::Open() {
  const char* name = kJournalName;
  writable_ = true;
  made_ = false;
  Status open = platform::OpenAt(dir_.Dir.fd(), name, Access::kReadWrite,
                                 Opening::kAsItIs, &file_);
  if (open.error() == EACCES) {
    // Another user's journal: it can still be read and locked.
    writable_ = false;
    open = platform::OpenAt(dir_.Dir.fd(), name, Access::kReadOnly,
                            Opening::kAsItIs, &file_);
  }
  if (open.error() == ENOENT) {
    open = platform::OpenAt(dir_.Dir.fd(), name, Access::kReadWrite,
                            Opening::kCreating, &file_, 0644);
    made_ = open.ok();
    const int error = open.error();
    if (error == EEXIST) return Attempt::kAgain;
    // The directory may not be written: no journal is there, none can be
    // made, and no report can be made; the run goes on without one.
    if (error == EACCES || error == EPERM || error == EROFS) {
      return Attempt::kDone;
    }
    if (!open.ok()) return Refused(open);
  }
  if (open.ok()) return Attempt::kDone;
  const int error = open.error();
  // A link, a directory, a socket: no run's journal, so no lock to wait for.
  if (error == ELOOP || error == EISDIR || error == ENXIO) return Remove();
  // What is there stays: an interrupted run's journal, perhaps.
  FileInfo there;
  if (platform::InspectAt(dir_.Dir.fd(), name, &there) ? there.Size > 0
                                                      : errno != ENOENT) {
    left_ = ReportsLeft::kJournalKept;
  }
  return Refused(open);
}

Attempt JournalAcquirer::Try() {
  const Attempt opened = Open();
  if (!file_.IsOpen() || opened != Attempt::kDone) return opened;
  return TakeOver();
}

// Without a lock a living run's journal cannot be told from an interrupted
// one's: none is used.  One just made is nobody's; one with anything in it
// may be an interrupted run's, which only a run that can lock it may roll
// back.
Attempt JournalAcquirer::WithoutLocks(const Status& lock) {
  if (made_) {
    (void)platform::RemoveName(dir_.Dir, kJournalName);
    file_.Reset();
    return Attempt::kDone;
  }
  Read();
  Journal found;
  const bool empty = bytes_.size() <= kMaxJournalBytes &&
                     DecodeJournal(bytes_, &found) == JournalContent::kEmpty;
  bytes_.clear();
  file_.Reset();
  return empty ? Attempt::kDone : Refused(lock);
}

// Locks the journal open in file_, rolls back what it records, and takes it
// over, or removes it where it is not this user's own.
Attempt JournalAcquirer::TakeOver() {
  const int fd = file_.fd();
  left_ = made_ ? ReportsLeft::kAsTheyWere : ReportsLeft::kJournalKept;
  FileInfo info;
  if (!platform::Inspect(fd, &info)) Fail(Status::LastError());
  if (!info.IsRegular()) {
    // No journal, so none that a run stopping here would leave.
    left_ = ReportsLeft::kAsTheyWere;
    file_.Reset();
    return Remove();
  }
  // A journal's name is never removed without its lock: a living run's
  // journal may look like anything before the run has written it.
  const Status lock = platform::LockFile(fd);
  if (platform::NoLocks(lock)) return WithoutLocks(lock);
  if (!lock.ok()) return RefusedTidily(lock);
  bool named = false;
  const Status look = StillNamed(dir_.Dir, kJournalName, fd, Access::kReadOnly,
                                 dir_.User, &named, &info);
  // Under its lock, but whether it is still the journal is not known: a
  // journal this run made stays (empty) for the next run.
  if (!look.ok()) dir_.Fail(kJournalName, look);
  if (!named) return Attempt::kAgain;
  // A journal is one file of one name: a second name could be another
  // file's, which the journal's writes would change.
  const bool own = writable_ && info.Owner == dir_.User && info.Links == 1;
  Read();
  Journal found;
  const JournalContent content = bytes_.size() > kMaxJournalBytes
                                     ? JournalContent::kForeign
                                     : DecodeJournal(bytes_, &found);
  if (content == JournalContent::kEarlierFormat) {
    return Refused(Status::Reason(kEarlierJournal));
  }
  // The entries' block starts lie in bytes_ until it is cleared.
  if (content == JournalContent::kEntries &&
      !RollBackInterruptedRun(dir_, found, info, &refusal_)) {
    return Attempt::kRefused;
  }
  bytes_.clear();
  if (own && content != JournalContent::kForeign) {
    // This user's journal, now empty: it serves this run.
    if (info.Size > 0 && !CutBack(fd, 0)) dir_.Fail(kJournalName);
    journal_ = std::move(file_);
    EncodeJournalHeader(bytes_);
    return Attempt::kDone;
  }
  // Another user's journal, or something else by the name: gone once its
  // entries are rolled back, so that this run can make its own.
  const Attempt removed = Remove();
  if (removed != Attempt::kRemoved) return removed;
  left_ = ReportsLeft::kAsTheyWere;
  if (!dir_.Dir.Sync()) dir_.Fail();
  file_.Reset();
  return removed;
}

}  // namespace

bool AcquireJournal(const RunDirectory& dir, std::string* bytes,
                    FileHandle* journal, ReportsLeft* left, Refusal* refusal) {
  return JournalAcquirer(dir, bytes, journal, left, refusal).Acquire();
}

}  // namespace zuduvora
