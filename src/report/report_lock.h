// Holding a report for a run: once a report is open (report/report_open.h)
// or made, the run takes its lock, so that runs on the same report from
// other directories take turns, and makes sure that the name still names
// the file it locked.
//
// What it owns: nothing; the open file is the caller's, and so is what the
// run records of the report.

#ifndef ZUDUVORA_REPORT_REPORT_LOCK_H_
#define ZUDUVORA_REPORT_REPORT_LOCK_H_

#include <sys/types.h>

#include <span>

#include "platform/file.h"
#include "report/run_directory.h"

namespace zuduvora {

// Which of `earlier`, the files the run holds already (null for one that
// stands for no file of its own), the open regular file `opened` is: a
// second name of a report already open, whose lock is the run's already.
// -1 when none is, or `opened` is no regular file.
[[nodiscard]] int EarlierNameOf(
    const platform::FileInfo& opened,
    std::span<const platform::FileInfo* const> earlier);

// Takes the lock of report `n` in `dir`, open at `fd` for `access`,
// waiting while another holds it, and measures the file under the lock into
// `*info`.  `opened` is what the file was when opened (Mode 0 where that is
// not known): a device is written as it is and never waited for, as two
// reports may be the same /dev/null.  A file the run has just `made` is its
// own: `*info` stays what the caller measured after making it, and its name
// is not looked at again.  A file system without locks holds the report
// all the same.  Returns the lock's failure (stopped where a stop signal
// ended the wait); else `*gone` says whether the name no longer names the
// file, which must then be opened anew.  A look at the name that fails
// raises the input/output fault.
[[nodiscard]] platform::Status HoldReport(const RunDirectory& dir, int n,
                                          int fd, platform::Access access,
                                          const platform::FileInfo& opened,
                                          bool made, platform::FileInfo* info,
                                          bool* gone);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_LOCK_H_
