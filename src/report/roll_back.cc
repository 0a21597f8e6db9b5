#include "report/roll_back.h"

#include <errno.h>

#include <algorithm>

#include "report/report_open.h"

namespace zuduvora {
namespace {

using platform::FileHandle;
using platform::FileInfo;
using platform::Status;

constexpr char kCannotRollBack[] =
    "der Block eines abgebrochenen Laufs kann nicht zurueckgenommen werden";

// Opens `entry`'s report into `*file` and describes it in `*found`, its
// bytes read back into `read_back`.  Returns the open's failure, if any;
// stopped when a stop signal ended the wait for the report's lock.
Status FindReport(const RunDirectory& dir, const JournalEntry& entry,
                  FileHandle* file, FoundReport* found,
                  char (&read_back)[kBlockStartBytes]) {
  const char* name = entry.Name.data();
  bool readable = false;
  Status open = OpenReportFile(dir.Dir, name, dir.User, file, &readable);
  if (open.NotFound()) {
    // Absent only where a look at the name says so too; a link that leads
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
  if (found->Info.Size > entry.StartLength) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(
        found->Info.Size - entry.StartLength, entry.BlockStart.size()));
    if (platform::ReadFully(file->fd(), entry.StartLength, read_back, count) !=
        static_cast<int64_t>(count)) {
      dir.Fail(name);
    }
    found->ReadBack = {read_back, count};
  }
  return open;
}

}  // namespace

bool CutBack(int fd, uint64_t length) {
  return platform::TruncateFile(fd, length) && platform::SyncFile(fd);
}

bool ApplyRollBack(const platform::Directory& dir, const JournalEntry& entry,
                   RollBack decision, int fd, const FoundReport& found,
                   bool* removed) {
  if (decision == RollBack::kCutBack) return CutBack(fd, entry.StartLength);
  if (decision != RollBack::kRemove) return true;
  // Only the file that was made: the name may have become a link.
  FileInfo named;
  const char* name = entry.Name.data();
  if (!platform::InspectAt(dir.fd(), name, &named)) return false;
  if (!named.IsRegular() || !named.SameFile(found.Info)) return true;
  if (!platform::RemoveExistingName(dir, name)) return false;
  *removed = true;
  return true;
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
    const Status open = FindReport(dir, entry, &file, &found, read_back);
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
    if (!ApplyRollBack(dir.Dir, entry, decision, file.fd(), found, &removed)) {
      dir.Fail(entry.name());
    }
  }
  if (removed && !dir.Dir.Sync()) dir.Fail();
  return true;
}

}  // namespace zuduvora
