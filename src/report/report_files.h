// The write phase: appends each MSN's report block to its own file
// "logfile.<n>" in the output directory, one file after the other.
//
// A report file collects the blocks of successive runs.  It is created when
// it does not exist and is never emptied.  A block is appended whole or not
// at all, whatever ends the run, and is on disk before the next report is
// begun; a block that a crash or a power loss left torn is repaired by the
// next run, before it writes anything.

#ifndef ZUDUVORA_REPORT_REPORT_FILES_H_
#define ZUDUVORA_REPORT_REPORT_FILES_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/file.h"
#include "text/line_list.h"
#include "text/path.h"

namespace zuduvora {

// Appends `text`, the rows of a report each followed by CR LF, whose
// CRC-32C is `crc`, to `file` as one block; `written` hears of the pieces
// of `text` as they are written.
void WriteReportLines(platform::ReportFile& file,
                      std::span<const std::string_view> text, uint32_t crc,
                      platform::WrittenPieces* written);

// Writes report n of `msn_reports` to `output_dir` + "logfile." + n, in
// ascending order, announcing each on the console.  `output_dir` ends in
// ":", "\" or "/".  First it repairs every report of the directory that an
// earlier run left torn, logfile.0 to logfile.9.  When a file can be neither
// opened nor created it prints "Zugriff auf Datei nicht m\x94glich: " and the
// name (and, when the directory does not exist, "Verzeichnis existiert
// nicht: " and the directory, with no line end) and returns false; the run
// then ends and no file of a higher index is touched.  An error while
// writing raises the input/output fault.  Ctrl-C and the like end the run
// between blocks, or cut the block being written back first.
// `report_crcs` holds the CRC-32C of each report's text.  Each report is
// given back (released) once it is on disk.
[[nodiscard]] bool WriteReports(const Path& output_dir,
                                std::span<LineList> msn_reports,
                                std::span<const uint32_t> report_crcs);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_FILES_H_
