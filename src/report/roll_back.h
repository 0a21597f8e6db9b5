// Rolling back a run's changes to the reports.  A run that ended before its
// commit (a crash, a power loss, a roll-back that failed) left its journal,
// and the next run on the same reports undoes what it records before it
// changes anything; what to do with each report is DecideRollBack's
// (report/journal.h).  A run that ends before its commit replays its own
// entries through the same decision and step.

#ifndef ZUDUVORA_REPORT_ROLL_BACK_H_
#define ZUDUVORA_REPORT_ROLL_BACK_H_

#include <cstdint>

#include "platform/file.h"
#include "report/journal.h"
#include "report/run_directory.h"

namespace zuduvora {

// Cuts the file open at `fd` back to `length` and syncs it; false, with
// errno, when that failed.
[[nodiscard]] bool CutBack(int fd, uint64_t length);

// Does what `decision` says for `entry`'s report, found as `found` and open
// at `fd`: cuts it back to the entry's StartLength and syncs it, or removes
// its name while the name is still the file found (`*removed` then); keeps
// it otherwise.  False, with errno, when a call failed.  The one step of
// every roll-back, an interrupted run's and the run's own.
[[nodiscard]] bool ApplyRollBack(const platform::Directory& dir,
                                 const JournalEntry& entry, RollBack decision,
                                 int fd, const FoundReport& found,
                                 bool* removed);

// Rolls back the entries of `journal`, decoded from the journal file
// `journal_file` (as the lock found it), in `dir`: cuts each report back to
// its recorded length, or removes the one the interrupted run made, where
// it is still that run's, and leaves every other alone.  Takes each report's
// lock while it looks at it; a device is left as it is, unlocked.
// - True when every entry is done (the journal may go).
// - False, with `refusal`, when an entry's bytes are there but this run may
//   not roll them back (a report it may not open, or may only append to),
//   or, with a stopped cause, when a stop signal ended the wait for a
//   report's lock; the entries before it are done.
// - A call that fails raises the input/output fault, naming the report or
//   the directory: nothing is taken for "nothing to roll back" that a call
//   did not say, and the journal stays for the next run.
[[nodiscard]] bool RollBackInterruptedRun(
    const RunDirectory& dir, const Journal& journal,
    const platform::FileInfo& journal_file, Refusal* refusal);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_ROLL_BACK_H_
