// Rolling back an interrupted run: a run that ended before its commit
// (a crash, a power loss, a roll-back that failed) left its journal, and the
// next run on the same reports undoes what it records before it changes
// anything.  What to do with each report is DecideRollBack's
// (report/journal.h); this finds each report as it is and does it.
//
// What it owns: nothing; the journal stays the caller's, under its lock.

#ifndef ZUDUVORA_REPORT_RECOVERY_H_
#define ZUDUVORA_REPORT_RECOVERY_H_

#include "platform/file.h"
#include "report/journal.h"
#include "report/run_directory.h"

namespace zuduvora {

// Rolls back the entries of `journal`, decoded from the journal file
// `journal_file` (as the lock found it), in `dir`: cuts each report back to
// its recorded length, or removes the one the interrupted run made, where
// it is still that run's, and leaves every other alone.  Takes each report's
// lock while it looks at it; a device is left as it is, unlocked.
// - True when every entry is done (the journal may go).
// - False, with `refusal`, when an entry's bytes are there but this run may
//   not roll them back (a report it may not open, or may only append to);
//   the entries before it are done.
// - A call that fails raises the input/output fault, naming the report or
//   the directory: nothing is taken for "nothing to roll back" that a call
//   did not say, and the journal stays for the next run.
// - A stop signal while it waits for a report's lock ends the process, as
//   EndByStopSignal(false) does.
// The refusal's name lives in `dir.ReportNames`, or is the journal's.
[[nodiscard]] bool RollBackInterruptedRun(
    const RunDirectory& dir, const Journal& journal,
    const platform::FileInfo& journal_file, Refusal* refusal);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_RECOVERY_H_
