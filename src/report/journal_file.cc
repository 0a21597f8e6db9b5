#include "report/journal_file.h"

#include <errno.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/console.h"
#include "report/journal.h"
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
constexpr char kCannotRollBack[] =
    "der Block eines abgebrochenen Laufs kann nicht zurueckgenommen werden";
// Said with the offset; one roll-back a run.
char others_bytes[96];

// Opens `entry`'s report into `*file` and describes it in `*found`, its
// bytes read back into `read_back`.  Returns the open's failure, if any;
// stopped when a stop signal ended the wait for the report's lock.
Status FindReport(const RunDirectory& dir, const JournalEntry& entry,
                  FileHandle* file, FoundReport* found,
                  char (&read_back)[kBlockStartBytes], uint64_t* others_at) {
  const char* name = entry.Name.data();
  bool readable = false;
  Status open = OpenReportFile(dir.Dir, name, dir.User, file, &readable);
  if (open.NotFound()) {
    // Absent only where a look at the name agrees; a link that leads
    // nowhere is opened once more.
    FileInfo named;
    if (platform::InspectAt(dir.Dir.fd(), name, &named)) {
      if (!named.IsLink()) dir.Fail(name);
      open = OpenReportFile(dir.Dir, name, dir.User, file, &readable);
    } else if (errno != ENOENT) {
      dir.Fail(name);
    }
  }
  if (open.NotFound()) return open;
  found->Exists = true;
  if (!open.ok()) {
    // Something this run may not open: behind a link it is taken for the
    // report, in the state that needs rolling back.
    if (!platform::InspectAt(dir.Dir.fd(), name, &found->Info)) dir.Fail(name);
    found->Hidden = found->Info.IsLink();
    return open;
  }
  if (!platform::Inspect(file->fd(), &found->Info)) dir.Fail(name);
  // A device is never waited for: two reports may be the same /dev/null.
  if (!readable || !found->Info.IsRegular()) return open;
  const Status lock = platform::LockFile(file->fd());
  if (lock.stopped()) return lock;
  if (!lock.ok() && !platform::NoLocks(lock)) dir.Fail(name, lock);
  found->Opened = true;
  // Measured again under the lock.
  if (!platform::Inspect(file->fd(), &found->Info)) dir.Fail(name);
  // Every byte from the recorded length on, in pieces, as far as they
  // tell whose they are.
  RunBytesCheck check(entry);
  for (uint64_t at = entry.StartLength; at < found->Info.Size;) {
    const size_t count = static_cast<size_t>(
        std::min<uint64_t>(found->Info.Size - at, sizeof(read_back)));
    if (platform::ReadFully(file->fd(), at, read_back, count) !=
        static_cast<int64_t>(count)) {
      dir.Fail(name);
    }
    at += count;
    if (!check.Add({read_back, count})) break;
  }
  found->Tail = check.Finish();
  *others_at = check.OthersAt();
  return open;
}

// Removes what stands at the journal's name at most this many times (each
// is something planted, put back as soon as it is gone).  Another run's
// journal, new or gone once its lock is had, costs no removal.
constexpr int kJournalRemovals = 8;

// One attempt's end; the next one follows kAgain and kRemoved.
enum class Attempt { kDone, kRefused, kAgain, kRemoved };

class JournalAcquirer {
 public:
  JournalAcquirer(const RunDirectory& dir, std::string* bytes,
                  FileHandle* journal, ReportsLeft* left, Refusal* refusal)
      : dir_(dir),
        bytes_(*bytes),
        journal_(*journal),
        left_(*left),
        refusal_(*refusal) {}

  bool Acquire() {
    for (int removals = 0; removals < kJournalRemovals;) {
      file_.Reset();
      Attempt attempt = Open();
      if (attempt == Attempt::kDone && file_.IsOpen()) attempt = TakeOver();
      if (attempt == Attempt::kDone) return true;
      if (attempt == Attempt::kRefused) return false;
      if (attempt == Attempt::kRemoved) ++removals;
    }
    Refused(Status::Reason(kJournalTaken));
    return false;
  }

 private:
  // Opens what stands at the journal's name into file_, or makes the
  // journal: kDone with file_ open, or closed where none can be made.
  Attempt Open();
  // Locks file_, rolls back what it records, and takes it over, or removes
  // it where it is not this user's own.
  Attempt TakeOver();
  Attempt WithoutLocks(const Status& lock);
  JournalContent Read(Journal* found);

  Attempt Refused(const Status& cause) {
    refusal_ = dir_.Refuse(0, cause, kJournalName);
    return Attempt::kRefused;
  }
  Attempt Remove() {
    if (!platform::RemoveName(dir_.Dir, kJournalName) && errno != ENOENT) {
      return Refused(Status::Reason(kJournalTaken));
    }
    return Attempt::kRemoved;
  }
  // A journal this run made goes, unless another run has taken it over:
  // then it stays, and the run says so.
  void Tidy() {
    if (made_ && !(platform::TryLockFile(file_.fd()) &&
                   RemoveJournalName(dir_, file_.fd()))) {
      left_ = ReportsLeft::kJournalKept;
    }
  }
  [[noreturn]] void Fail(const Status& failed) {
    Tidy();
    dir_.Fail(kJournalName, failed);
  }

  const RunDirectory& dir_;
  std::string& bytes_;
  FileHandle& journal_;
  ReportsLeft& left_;
  Refusal& refusal_;
  FileHandle file_;
  bool writable_ = true;
  bool made_ = false;
};

JournalContent JournalAcquirer::Read(Journal* found) {
  bytes_.resize(kMaxJournalBytes + 1);
  const int64_t size =
      platform::ReadFully(file_.fd(), 0, bytes_.data(), bytes_.size());
  if (size < 0) Fail(Status::LastError());
  bytes_.resize(static_cast<size_t>(size));
  return DecodeJournal(bytes_, found);
}

Attempt JournalAcquirer::Open() {
  const int dir = dir_.Dir.fd();
  writable_ = true;
  made_ = false;
  Status open = platform::OpenAt(dir, kJournalName, Access::kReadWrite,
                                 Opening::kAsItIs, &file_);
  if (open.error() == EACCES) {
    // Another user's journal: it can still be read and locked.
    writable_ = false;
    open = platform::OpenAt(dir, kJournalName, Access::kReadOnly,
                            Opening::kAsItIs, &file_);
  }
  if (open.error() == ENOENT) {
    open = platform::OpenAt(dir, kJournalName, Access::kReadWrite,
                            Opening::kCreating, &file_, 0644);
    made_ = open.ok();
    const int error = open.error();
    if (error == EEXIST) return Attempt::kAgain;
    // A directory that may not be written has no journal and gets none.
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
  if (platform::InspectAt(dir, kJournalName, &there) ? there.Size > 0
                                                     : errno != ENOENT) {
    left_ = ReportsLeft::kJournalKept;
  }
  return Refused(open);
}

// Without locks a living run's journal cannot be told from an interrupted
// one's: none is used, and one with anything in it refuses the run.
Attempt JournalAcquirer::WithoutLocks(const Status& lock) {
  if (made_) {
    (void)platform::RemoveName(dir_.Dir, kJournalName);
    file_.Reset();
    return Attempt::kDone;
  }
  Journal found;
  const bool empty = Read(&found) == JournalContent::kEmpty;
  bytes_.clear();
  file_.Reset();
  return empty ? Attempt::kDone : Refused(lock);
}

Attempt JournalAcquirer::TakeOver() {
  const int fd = file_.fd();
  left_ = made_ ? ReportsLeft::kAsTheyWere : ReportsLeft::kJournalKept;
  FileInfo info;
  if (!platform::Inspect(fd, &info)) Fail(Status::LastError());
  if (!info.IsRegular()) {
    left_ = ReportsLeft::kAsTheyWere;
    file_.Reset();
    return Remove();
  }
  const Status lock = platform::LockFile(fd);
  if (platform::NoLocks(lock)) return WithoutLocks(lock);
  if (!lock.ok()) {
    Tidy();
    return Refused(lock);
  }
  bool named = false;
  const Status look = StillNamed(dir_.Dir, kJournalName, fd, Access::kReadOnly,
                                 dir_.User, &named, &info);
  if (!look.ok()) Fail(look);
  if (!named) return Attempt::kAgain;
  // A second name could be another file's, which the journal would change.
  const bool own = writable_ && info.Owner == dir_.User && info.Links == 1;
  Journal found;
  const JournalContent content = Read(&found);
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
    if (info.Size > 0 && !CutBack(fd, 0)) dir_.Fail(kJournalName);
    journal_ = std::move(file_);
    EncodeJournalHeader(bytes_);
    return Attempt::kDone;
  }
  // Not this user's journal: gone, so that this run can make its own.
  const Attempt removed = Remove();
  if (removed != Attempt::kRemoved) return removed;
  left_ = ReportsLeft::kAsTheyWere;
  if (!dir_.Dir.Sync()) dir_.Fail();
  return removed;
}

}  // namespace

bool AcquireJournal(const RunDirectory& dir, std::string* bytes,
                    FileHandle* journal, ReportsLeft* left, Refusal* refusal) {
  return JournalAcquirer(dir, bytes, journal, left, refusal).Acquire();
}

bool RemoveJournalName(const RunDirectory& dir, int fd) {
  bool named = false;
  const Status look = StillNamed(dir.Dir, kJournalName, fd, Access::kReadOnly,
                                 dir.User, &named);
  return look.ok() && named && platform::RemoveName(dir.Dir, kJournalName);
}

ReportsLeft JournalLeftIn(std::string_view output) {
  const std::string_view dir = output.substr(0, output.rfind('/') + 1);
  char path[PATH_MAX];
  if (dir.size() + sizeof(kJournalName) > sizeof(path)) {
    return ReportsLeft::kJournalKept;
  }
  std::memcpy(path, dir.data(), dir.size());
  std::memcpy(path + dir.size(), kJournalName, sizeof(kJournalName));
  FileInfo there;
  const bool none = platform::InspectAt(AT_FDCWD, path, &there)
                        ? !there.IsRegular() || there.Size == 0
                        : errno == ENOENT || errno == ENOTDIR;
  return none ? ReportsLeft::kAsTheyWere : ReportsLeft::kJournalKept;
}

bool RollBackInterruptedRun(const RunDirectory& dir, const Journal& journal,
                            const FileInfo& journal_file, Refusal* refusal) {
  bool removed = false;
  for (int n = 0; n < kMsnIndexCount; ++n) {
    if (!journal.Recorded[n]) continue;
    const JournalEntry& entry = journal.Entries[n];
    FoundReport found;
    FileHandle file;
    char read_back[kBlockStartBytes];
    uint64_t others_at = 0;
    const Status open =
        FindReport(dir, entry, &file, &found, read_back, &others_at);
    if (open.stopped()) {
      *refusal = {n, open};
      return false;
    }
    const RollBack decision =
        DecideRollBack(entry, found, journal_file, dir.User);
    if (decision == RollBack::kCannot) {
      // The journal is named where the entry names no report of this run.
      *refusal = dir.Refuse(
          n, open.ok() ? Status::Reason(kCannotRollBack) : open,
          entry.name() == dir.Names[n] ? std::string_view(dir.Names[n])
                                       : std::string_view(kJournalName));
      return false;
    }
    if (decision == RollBack::kOthers) {
      std::snprintf(others_bytes, sizeof(others_bytes),
                    "ab Byte %llu stehen Zeilen, die nicht von diesem Programm "
                    "sind; nichts wurde abgeschnitten",
                    static_cast<unsigned long long>(others_at));
      *refusal = dir.Refuse(n, Status::Reason(others_bytes), entry.name());
      return false;
    }
    if (decision == RollBack::kCutBack) {
      if (!CutBack(file.fd(), entry.StartLength)) dir.Fail(entry.name());
      char cut[24];
      const char* end = std::to_chars(cut, cut + sizeof(cut),
                                      found.Info.Size - entry.StartLength)
                            .ptr;
      platform::WriteError({"zuduvora: ",
                            dir.Path,
                            entry.name(),
                            ": Block eines abgebrochenen Laufs zurueckgenommen "
                            "(",
                            {cut, static_cast<size_t>(end - cut)},
                            " Bytes abgeschnitten).\n"});
    }
    if (decision != RollBack::kRemove) continue;
    // Only the file that was made: the name may have become a link.
    FileInfo named;
    const char* name = entry.Name.data();
    if (!platform::InspectAt(dir.Dir.fd(), name, &named)) dir.Fail(name);
    if (!named.IsRegular() || !named.SameFile(found.Info)) continue;
    if (!platform::RemoveName(dir.Dir, name)) dir.Fail(name);
    platform::WriteError({"zuduvora: ", dir.Path, entry.name(),
                          ": von einem abgebrochenen Lauf angelegt; "
                          "entfernt.\n"});
    removed = true;
  }
  if (removed && !dir.Dir.Sync()) dir.Fail();
  return true;
}

}  // namespace zuduvora
