// The directory of a run's reports as the parts of its transaction see it,
// and what they tell of it.

#ifndef ZUDUVORA_REPORT_RUN_DIRECTORY_H_
#define ZUDUVORA_REPORT_RUN_DIRECTORY_H_

#include <sys/types.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/fault.h"
#include "platform/file.h"
#include "text/msn_index.h"

namespace zuduvora {

// Why the run may not write: report `Index` cannot be written, for `Cause`,
// which names the file (the report, the journal, or the directory).
struct Refusal {
  int Index = 0;
  platform::Status Cause;
};

// What a run that ends before its commit leaves of the reports: every
// report as the last committed run left it; a journal, for the next run to
// roll back; or, without a journal, what could not be rolled back.
enum class ReportsLeft { kAsTheyWere, kJournalKept, kNotRolledBack };

// A path as standard error names it: "." for "", the current directory.
inline std::string_view PathInCause(std::string_view path) {
  return path.empty() ? "." : path;
}

using ReportNames = std::array<std::string, kMsnIndexCount>;

// The open directory of the reports "<prefix>logfile.<n>", for the user
// running the tool.  Borrows everything; it all lives as long as the run.
struct RunDirectory {
  platform::Directory& Dir;
  std::string_view Path;  // as given, "" for the current directory
  uid_t User;
  const ReportNames& Names;

  // `status` about `name` in the directory, or about the directory itself
  // (named "." where it is the current one) for an empty `name`.
  platform::Status About(platform::Status status,
                         std::string_view name = {}) const {
    if (name.empty()) return status.About(PathInCause(Path));
    return status.About(Path, name);
  }
  // Raises the input/output fault of `failed` (by default the call that
  // just failed, errno) on `name`, or on the directory for an empty `name`.
  [[noreturn]] void Fail(
      std::string_view name = {},
      const platform::Status& failed = platform::Status::LastError()) const {
    platform::RaiseFault(platform::FaultKind::kInOutError, About(failed, name));
  }
  Refusal Refuse(int index, const platform::Status& cause,
                 std::string_view name = {}) const {
    return {index, About(cause, name)};
  }
};

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_RUN_DIRECTORY_H_
