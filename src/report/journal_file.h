// The journal file of a directory's reports, kJournalName beside them, got
// for a run whatever stands at its name.  A journal is never removed
// without its lock, and an interrupted run's entries in it are rolled back
// before the run takes it over.

#ifndef ZUDUVORA_REPORT_JOURNAL_FILE_H_
#define ZUDUVORA_REPORT_JOURNAL_FILE_H_

#include <string>
#include <string_view>

#include "platform/file.h"
#include "report/journal.h"
#include "report/run_directory.h"

namespace zuduvora {

// Gets the journal of the reports in `dir` for this run: opens it, or makes
// it, and takes its lock, waiting while a living run holds it; rolls back
// what an interrupted run recorded in it.
// - True with `*journal` open: this user's journal of one name, locked and
//   empty on disk; `*bytes` has its header, the first record to write.
// - True with `*journal` closed: none can be had (a directory this user may
//   not write, a file system without locks where the journal is empty).
// - False, with `refusal` about the journal's name: something stands there
//   that cannot be removed, a journal with anything in it cannot be locked
//   or is of the earlier format, or the interrupted run's entries cannot
//   all be rolled back; with a stopped cause where a stop signal ended a
//   wait for a lock.
// - A failed call while it rolls back raises the input/output fault and
//   leaves the journal for the next run.
// `*left` says all along what a run that ends here leaves.  `*bytes` must
// have room for kMaxJournalBytes + 1 bytes; it is read into.
[[nodiscard]] bool AcquireJournal(const RunDirectory& dir, std::string* bytes,
                                  platform::FileHandle* journal,
                                  ReportsLeft* left, Refusal* refusal);

// Removes the journal's name in `dir` where it still names the file open at
// `fd`; false where the name stays, a failure's or another file's.
bool RemoveJournalName(const RunDirectory& dir, int fd);

// What a run that has not reached the journal of the reports in `output`
// (as given, the directory up to its last '/') leaves: an interrupted run's
// journal, where one with anything in it is there or a look fails.
ReportsLeft JournalLeftIn(std::string_view output);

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

#endif  // ZUDUVORA_REPORT_JOURNAL_FILE_H_
