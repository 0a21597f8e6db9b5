#include "report/recovery.h"

#include <errno.h>

#include <algorithm>

#include "platform/fault.h"
#include "report/report_open.h"
#include "report/run_end.h"

namespace zuduvora {
namespace {

using platform::Cause;
using platform::FileHandle;
using platform::FileInfo;
using platform::LockResult;
using platform::OpenCode;

constexpr char kCannotRollBack[] =
    "der Block eines abgebrochenen Laufs kann nicht zurueckgenommen werden";

// The fault of a call that failed on report `name`, or on the directory
// where `name` is null.
[[noreturn]] void Fail(const RunDirectory& dir, const char* name) {
  const int error = errno;
  platform::RaiseFault(
      platform::FaultKind::kInOutError,
      name != nullptr ? dir.FileCause(name, error) : dir.DirectoryCause(error));
}

}  // namespace

bool RollBackInterruptedRun(const RunDirectory& dir, const Journal& journal,
                            const FileInfo& journal_file, Refusal* refusal) {
  // Whatever call fails here leaves the journal for the next run: nothing is
  // ever taken for "nothing to roll back" that a call did not say.
  bool removed = false;
  for (int n = 0; n < 10; ++n) {
    if (!journal.Recorded[n]) continue;
    const JournalEntry& entry = journal.Entries[n];
    const char* name = entry.Name.data();
    FoundReport found;
    FileHandle file;
    bool readable = false;
    Cause cause;
    OpenCode code =
        OpenReportFile(dir.Dir, name, dir.User, &file, &readable, &cause);
    if (code == OpenCode::kPathNotFound) {
      // Absent only where a look at the name says so too; a link that leads
      // nowhere is opened once more.
      FileInfo named;
      if (platform::InspectAt(dir.Dir.fd(), name, &named)) {
        if (!named.IsLink()) Fail(dir, name);
        code =
            OpenReportFile(dir.Dir, name, dir.User, &file, &readable, &cause);
      } else if (errno != ENOENT) {
        Fail(dir, name);
      }
    }
    char held[kBlockStartBytes];
    if (code == OpenCode::kOk) {
      found.Exists = true;
      if (!platform::Inspect(file.fd(), &found.Info)) Fail(dir, name);
      // A device is kept as it is, and never waited for, as two reports may
      // be the same /dev/null.
      if (readable && found.Info.IsRegular()) {
        const LockResult locked = platform::LockFile(file.fd());
        // The journal is there still: the next run goes on from here.
        if (locked == LockResult::kInterrupted) EndByStopSignal(false);
        if (locked == LockResult::kFailed) Fail(dir, name);
        found.Opened = true;
        // Measured again under the lock, and read from the recorded length
        // on, as far as the block's start that the entry keeps.
        if (!platform::Inspect(file.fd(), &found.Info)) Fail(dir, name);
        if (found.Info.Size > entry.StartLength) {
          const size_t count = static_cast<size_t>(std::min<uint64_t>(
              found.Info.Size - entry.StartLength, entry.BlockStart.size()));
          if (platform::ReadFully(file.fd(), entry.StartLength, held, count) !=
              static_cast<int64_t>(count)) {
            Fail(dir, name);
          }
          found.Held = {held, count};
        }
      }
    } else if (code != OpenCode::kPathNotFound) {
      // Something is there that this run may not open.  Where the name is no
      // link, it can be looked at all the same; behind a link it is taken
      // for the report, in the state that needs rolling back.
      found.Exists = true;
      if (!platform::InspectAt(dir.Dir.fd(), name, &found.Info))
        Fail(dir, name);
      found.Hidden = found.Info.IsLink();
    }
    const RollBack decision =
        DecideRollBack(entry, found, journal_file, dir.User);
    if (decision == RollBack::kCannot) {
      refusal->Index = n;
      refusal->Code = OpenCode::kNotAccessible;
      refusal->Cause =
          code == OpenCode::kOk ? Cause{0, kCannotRollBack} : cause;
      refusal->Name = dir.ReportNames[n];
      if (entry.name() != dir.ReportNames[n]) refusal->Name = kJournalName;
      return false;
    }
    if (decision == RollBack::kCutBack) {
      if (!platform::TruncateFile(file.fd(), entry.StartLength) ||
          !platform::SyncFile(file.fd())) {
        Fail(dir, name);
      }
    } else if (decision == RollBack::kRemove) {
      // Only the file that was made: the name may have become a link.
      FileInfo named;
      if (!platform::InspectAt(dir.Dir.fd(), name, &named)) Fail(dir, name);
      if (named.IsRegular() && named.SameFile(found.Info)) {
        if (!platform::RemoveExistingName(dir.Dir, name)) Fail(dir, name);
        removed = true;
      }
    }
    // RollBack::kKeep: the report stays as it is.
  }
  if (removed && !dir.Dir.Sync()) Fail(dir, nullptr);
  return true;
}

}  // namespace zuduvora
