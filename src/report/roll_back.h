// Rolling back a run's changes to the reports: the run's own, when it ends
// before its commit, and an interrupted run's, from the journal it left,
// before the next run changes anything.  Both go through DecideRollBack
// (report/journal.h) and ApplyRollBack.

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
// at `fd`: cuts it back to the entry's StartLength, or removes its name
// while the name is still the file found (`*removed` then).  False, with
// errno, when a call failed.
[[nodiscard]] bool ApplyRollBack(const platform::Directory& dir,
                                 const JournalEntry& entry, RollBack decision,
                                 int fd, const FoundReport& found,
                                 bool* removed);

// Rolls back the entries of `journal`, read from the journal file
// `journal_file` (as its lock found it), in `dir`, each report under its
// lock while it is looked at; a device is left as it is, unlocked.
// - True when every entry is done (the journal may go).
// - False, with `refusal`, when an entry's bytes are there but this run may
//   not roll them back, or, with a stopped cause, when a stop signal ended
//   the wait for a report's lock; the entries before it are done.
// - A failed call raises the input/output fault, and the journal stays.
[[nodiscard]] bool RollBackInterruptedRun(
    const RunDirectory& dir, const Journal& journal,
    const platform::FileInfo& journal_file, Refusal* refusal);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_ROLL_BACK_H_
