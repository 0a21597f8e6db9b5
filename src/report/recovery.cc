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

}  // namespace

bool RollBackInterruptedRun(const RunDirectory& dir, const Journal& journal,
                            const FileInfo& journal_file, Refusal* refusal) {
  // Whatever call fails here leaves the journal for the next run: nothing is
  // ever taken for "nothing to roll back" that a call did not say.
  // The report looked at, or null for the directory.
  const char* current = nullptr;
  auto fault = [&] {
    const int error = errno;
    platform::RaiseFault(platform::FaultKind::kInOutError,
                         current != nullptr ? dir.FileCause(current, error)
                                            : dir.DirectoryCause(error));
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
    OpenCode code =
        OpenReportFile(dir.Dir, name, dir.User, &file, &readable, &cause);
    if (code == OpenCode::kPathNotFound) {
      // Absent only where a look at the name says so too; a link that leads
      // nowhere is opened once more.
      FileInfo named;
      if (platform::InspectAt(dir.Dir.fd(), name, &named)) {
        if (!named.IsLink()) fault();
        code =
            OpenReportFile(dir.Dir, name, dir.User, &file, &readable, &cause);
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
            // The journal is there still: the next run goes on from here.
            EndByStopSignal(false);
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
      if (!platform::InspectAt(dir.Dir.fd(), name, &found.Info)) fault();
      found.Hidden = found.Info.IsLink();
    }
    switch (DecideRollBack(entry, found, journal_file, dir.User)) {
      case RollBack::kKeep:
        break;
      case RollBack::kCutBack:
        if (!platform::TruncateFile(file.fd(), entry.StartLength) ||
            !platform::SyncFile(file.fd())) {
          fault();
        }
        break;
      case RollBack::kRemove: {
        // Only the file that was made: the name may have become a link.
        FileInfo named;
        if (!platform::InspectAt(dir.Dir.fd(), name, &named)) fault();
        if (named.IsRegular() && named.SameFile(found.Info)) {
          if (!platform::RemoveExistingName(dir.Dir, name)) fault();
          removed = true;
        }
        break;
      }
      case RollBack::kCannot:
        refusal->Index = n;
        refusal->Code = OpenCode::kNotAccessible;
        refusal->Cause =
            code == OpenCode::kOk ? Cause{0, kCannotRollBack} : cause;
        refusal->Name = dir.ReportNames[n];
        if (entry.name() != dir.ReportNames[n]) refusal->Name = kJournalName;
        return false;
    }
  }
  current = nullptr;
  if (removed && !dir.Dir.Sync()) fault();
  return true;
}

}  // namespace zuduvora
