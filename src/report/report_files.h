// The write phase: appends each MSN's report block to its own file
// "logfile.<n>" in the output directory, as one transaction: every report
// gets its block, or none does (report/transaction.h).
//
// A report file collects the blocks of successive runs.  It is created when
// it does not exist and is never emptied.

#ifndef ZUDUVORA_REPORT_REPORT_FILES_H_
#define ZUDUVORA_REPORT_REPORT_FILES_H_

#include <span>
#include <string_view>

#include "report/report_rows.h"
#include "text/line_list.h"
#include "text/path.h"

namespace zuduvora {

// Writes report n of `msn_reports` to `output_dir` + "logfile." + n,
// announcing each on the console in ascending order.  `output_dir` ends in
// ":", "\" or "/".  When a file can be neither opened nor created it prints
// "Zugriff auf Datei nicht m\x94glich: " and the name (and, when the
// directory does not exist, "Verzeichnis existiert nicht: " and the
// directory, with no line end), takes back what the run wrote, says on
// standard error why and what is left (WriteReportsLeft), and returns
// false.  An
// error while writing takes the run back and raises the input/output fault;
// a stop signal takes it back and ends the process by the signal.  Each
// report's memory is released as it is written.
[[nodiscard]] bool WriteReports(const Path& output_dir,
                                std::span<LineList> msn_reports);
// The same for blocks whose calls are copied out of the log as they are
// written; a log cut meanwhile is an input/output error of `log_path`.
[[nodiscard]] bool WriteReports(const Path& output_dir,
                                std::span<const PlacedBlock> msn_reports,
                                std::string_view log_path);

// Says on standard error, as the last line of a run that ends before its
// commit, what it leaves of the reports: "zuduvora: kein Bericht wurde
// veraendert." where every report is as the last committed run left it,
// else that the journal stays for the next run to roll back what it
// records, or, where there is none, that not all was rolled back and a
// report may keep part of a block.  Allocates nothing.
void WriteReportsLeft();

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_FILES_H_
