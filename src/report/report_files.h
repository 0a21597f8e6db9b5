// The write phase: appends each MSN's report block to its own file
// "logfile.<n>" in the output directory, as one transaction: every report
// gets its block, or none does (report/transaction.h).
//
// A report file collects the blocks of successive runs.  It is created when
// it does not exist and is never emptied.

#ifndef ZUDUVORA_REPORT_REPORT_FILES_H_
#define ZUDUVORA_REPORT_REPORT_FILES_H_

#include "report/write_scheduler.h"
#include "text/path.h"

namespace zuduvora {

enum class ReportsWritten {
  kWritten,  // every report has its block
  kRefused,  // a report could not be opened: nothing was changed
  kEnded,    // Finish ended the run: nothing was changed
};

// Appends report n's block from `source`, for n from 0 to `highest`, to
// `output_dir` + "logfile." + n, announcing each on the console in
// ascending order, as one transaction: every report gets its block, or
// none does.  `output_dir` ends in ":", "\" or "/".  The batches are
// written as their parts are made, in log order in each report, the reports
// side by side; the transaction begins (the reports opened and locked, the
// journal on disk) once the text is made, or before, when every slot holds
// text that waits to be written.  The console shows what a run that read
// the whole log first and then wrote one report after the other would:
// Finish's lines, then report 0 announced, the others once every block is
// written.  When a file can be neither opened nor created it prints
// "Zugriff auf Datei nicht m\x94glich: " and the name (and, when the
// directory does not exist, "Verzeichnis existiert nicht: " and the
// directory, with no line end), rolls back what the run wrote, says on
// standard error why and what is left (WriteReportsLeft): kRefused.  A fault
// while the text is made, or raised by Finish, rolls the run back and is
// raised here; so is an error while writing, after the announcements; a
// stop signal rolls the run back and ends the process by the signal.
[[nodiscard]] ReportsWritten WriteReports(const Path& output_dir, int highest,
                                          BatchSource& source);

// Says on standard error, as the last line of a run that ends before its
// commit, what it leaves of the reports: "zuduvora: kein Bericht wurde
// veraendert." where every report is as the last committed run left it,
// else that the journal stays for the next run to roll back what it
// records, or, where there is none, that not all was rolled back and a
// report may keep part of a block.  Allocates nothing.
void WriteReportsLeft();

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_FILES_H_
