// The write phase: appends each MSN's report block to its own file
// "logfile.<n>" in the output directory, one file after the other.
//
// A report file collects the blocks of successive runs.  It is created when
// it does not exist and is never emptied; a block is appended whole or not
// at all, and is on disk when its file is closed.

#ifndef ZUDUVORA_REPORT_REPORT_FILES_H_
#define ZUDUVORA_REPORT_REPORT_FILES_H_

#include <span>
#include <string_view>

#include "platform/file.h"
#include "text/line_list.h"

namespace zuduvora {

// Appends every row of `report`, each followed by CR LF, to `file`.
void WriteReportLines(platform::ReportFile& file, const LineList& report);

// Writes report n of `msn_reports` to `output_dir` + "logfile." + n, in
// ascending order, announcing each on the console.  `output_dir` is the
// directory as shown, `output_dir_as_typed` as the file system gets it; both
// end in ":", "\" or "/".  When a file can be neither opened nor created it
// prints "Zugriff auf Datei nicht m\x94glich: " and the name (and, when the
// directory does not exist, "Verzeichnis existiert nicht: " and the
// directory, with no line end) and returns false; the run then ends and no
// file of a higher index is touched.  An error while writing raises the
// input/output fault.
[[nodiscard]] bool WriteReports(std::string_view output_dir,
                                std::string_view output_dir_as_typed,
                                std::span<const LineList> msn_reports);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_FILES_H_
