// The directory of a run's reports as the parts of its transaction see it
// (report/journal_file.h, report/recovery.h, report/transaction.h), and
// what they tell of it: why the run may not write there, and what a run
// that ends before its commit leaves there.

#ifndef ZUDUVORA_REPORT_RUN_DIRECTORY_H_
#define ZUDUVORA_REPORT_RUN_DIRECTORY_H_

#include <sys/types.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/fault.h"
#include "platform/file.h"

namespace zuduvora {

// Why the run may not write: about report `Index`, or the directory itself
// when `Name` is empty.
struct Refusal {
  int Index = 0;
  platform::OpenCode Code = platform::OpenCode::kNotAccessible;
  platform::Cause Cause;
  std::string_view Name;  // in the directory; lives as long as the run
};

// What a run that ends before its commit leaves of the reports: every
// report as the last committed run left it (an interrupted run's blocks
// rolled back too); a journal, for the next run to roll back what it
// records, of this run or of an interrupted one; or, without a journal,
// what could not be rolled back.
enum class ReportsLeft { kAsTheyWere, kJournalKept, kNotRolledBack };

// A path as standard error names it: "." for the current directory, which
// is given as "".
std::string_view PathInCause(std::string_view path);

// The open directory of the reports "<prefix>logfile.<n>", for the user
// running the tool.  Borrows everything; it all lives as long as the run.
struct RunDirectory {
  platform::Directory& Dir;
  std::string_view Path;  // as given, "" for the current directory
  uid_t User;
  const std::array<std::string, 10>& ReportNames;

  // The cause of a fault of `name` in the directory.
  platform::FaultCause FileCause(std::string_view name, int error) const {
    return {Path, name, error};
  }
  // The cause of a fault of the directory itself, named "." where it is
  // the current one.
  platform::FaultCause DirectoryCause(int error,
                                      const char* reason = nullptr) const;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_RUN_DIRECTORY_H_
