// Opening and locking an existing report by its name in the output
// directory, where whoever may write that directory (or one a link leads
// through) may have put something else at the name.  The rules, for the
// user running the tool:
// - A symbolic link is followed when it is the user's own, or belongs to the
//   owner of the directory it stands in and leads to what that owner owns
//   (the file opened at last, or the directory it stands for); root's links
//   lead anywhere.
// - In a directory that anybody but the user may add names to, a second
//   name of anything but a directory is refused, a symbolic link's too.
// - In a sticky directory that others may write, a file of neither the user
//   nor the directory's owner is refused, as protected_regular would.
// - A FIFO, a socket and a directory are refused; a device is written as
//   it is.
// Every link on the way is judged where it stands, at most kMaxLinks.

#ifndef ZUDUVORA_REPORT_REPORT_OPEN_H_
#define ZUDUVORA_REPORT_REPORT_OPEN_H_

#include <sys/types.h>

#include "platform/file.h"
#include "report/run_directory.h"

namespace zuduvora {

// Links followed on the way to one file, at most.
inline constexpr int kMaxLinks = 16;

// Opens the existing `name` (one component) in `dir` for `access`, under
// the rules above for `user`.  A refusal under them carries the tool's own
// reason.  Allocates nothing.
[[nodiscard]] platform::Status OpenReportAt(const platform::Directory& dir,
                                            const char* name,
                                            platform::Access access, uid_t user,
                                            platform::FileHandle* file);

// Opens `name` like OpenReportAt for reading and writing, else, where
// reading is refused, for writing only (a drop box); `*readable` says which.
[[nodiscard]] platform::Status OpenReportFile(const platform::Directory& dir,
                                              const char* name, uid_t user,
                                              platform::FileHandle* file,
                                              bool* readable);

// Finds out whether `name` in `dir` still names the file open at `fd`, as
// it did when opened for `access`.  A link at the name that this run may no
// longer follow names another file now.  Fails when a look failed.
// `*locked`, when given, is what the open file is now.
[[nodiscard]] platform::Status StillNamed(const platform::Directory& dir,
                                          const char* name, int fd,
                                          platform::Access access, uid_t user,
                                          bool* named,
                                          platform::FileInfo* locked = nullptr);

// Takes the lock of report `n` in `dir`, open at `fd` for `access`, and
// measures the file under the lock into `*info`.  `opened` is what the file
// was when opened (Mode 0 where not known): a device is never waited for.
// A file the run has just `made` keeps the caller's `*info`, its name not
// looked at.  Without locks on the file system the report is written all
// the same.  Returns the lock's failure; else `*gone` says whether the name
// no longer names the file.  A failed look raises the input/output fault.
[[nodiscard]] platform::Status LockReport(const RunDirectory& dir, int n,
                                          int fd, platform::Access access,
                                          const platform::FileInfo& opened,
                                          bool made, platform::FileInfo* info,
                                          bool* gone);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_OPEN_H_
