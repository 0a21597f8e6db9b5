// The write phase: appends each MSN's report block to its own file
// "logfile.<n>" in the output directory, as one transaction: every report
// gets its block, or none does (report/transaction.h).
//
// A report file collects the blocks of successive runs.  It is created when
// it does not exist and is never emptied.

#ifndef ZUDUVORA_REPORT_REPORT_FILES_H_
#define ZUDUVORA_REPORT_REPORT_FILES_H_

#include <exception>

#include "report/run_directory.h"
#include "report/transaction.h"
#include "report/write_scheduler.h"
#include "text/path.h"

namespace zuduvora {

enum class ReportsWritten {
  kWritten,   // every report has its block, committed
  kRefused,   // a report could not be opened
  kEnded,     // Finish ended the run
  kStopped,   // a stop signal is pending
  kNotBegun,  // a fault while the transaction began
};

// Appends report n's block from `source`, for n from 0 to `highest`, to
// `output_dir` + "logfile." + n through `run` (report/write_scheduler.h),
// announcing each on the console in ascending order as a run that wrote
// one report after the other would: report 0 once the text is made, the
// others once every block is written.  `output_dir` ends in ":", "\" or
// "/".  Anything but kWritten leaves `run` to be rolled back by the caller;
// kRefused with `*refusal`, which ShowRefusal shows, kNotBegun with the
// fault in `*begin_fault`.  A fault while the text is made, raised by
// Finish, or of a failed write (after the announcements) is raised here.
[[nodiscard]] ReportsWritten WriteReports(ReportTransaction& run,
                                          const Path& output_dir, int highest,
                                          BatchSource& source,
                                          Refusal* refusal,
                                          std::exception_ptr* begin_fault);

// A write phase on its own, with a transaction of its own that it rolls
// back (RollBack) unless every report is written, a fault's included; a
// refusal is shown.
[[nodiscard]] ReportsWritten WriteReports(const Path& output_dir, int highest,
                                          BatchSource& source);

// Announces reports 0 to the refused one (at most `highest`), then prints
// "Zugriff auf Datei nicht m\x94glich: " and the refused report's name
// (and, when the directory does not exist, "Verzeichnis existiert nicht: "
// and the directory, with no line end), and says on standard error why.
void ShowRefusal(const Path& output_dir, int highest, const Refusal& refusal);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_FILES_H_
