// The write phase: each MSN's report block is appended to its own file
// "logfile.<n>" in the output directory, as one transaction: every report
// gets its block, or none does (report/transaction.h).  A report file
// collects the blocks of successive runs: it is created when missing and
// never emptied.

#ifndef ZUDUVORA_REPORT_REPORT_FILES_H_
#define ZUDUVORA_REPORT_REPORT_FILES_H_

#include <cstdint>
#include <exception>

#include "platform/console.h"
#include "report/run_directory.h"
#include "report/transaction.h"
#include "text/path.h"

namespace zuduvora {

struct WriteOutcome {
  std::exception_ptr ReadError;  // of making the text or ending the read
  bool Ended = false;            // the end of the read ended the run
  std::exception_ptr RunError;   // of beginning the transaction
  bool Refused = false;          // a report could not be opened
  Refusal Detail;                // which, and why
  bool Announced = false;        // report 0 was announced
  int Whole = 0;  // reports 0 to Whole - 1 are written and synced
  // Bit n: report n's block holds calls and repeats the block before it.
  uint32_t Repeats = 0;
};

// What makes the blocks and writes them (app/pipeline.h).
class BlockWriter {
 public:
  // Begins `run`, opens every report of `output_dir` and writes every
  // block, shown on `console`, or stops at the first failure or at a stop
  // signal; neither commits nor rolls back, and raises nothing.  Once the
  // text is made and every report is open, on the caller's thread, it warns
  // of no journal (WarnOfNoJournal) and announces report 0 (Announce).  Once
  // only.
  [[nodiscard]] virtual WriteOutcome Write(ReportTransaction& run,
                                           const Path& output_dir,
                                           platform::Console& console) = 0;

 protected:
  ~BlockWriter() = default;
};

enum class ReportsWritten {
  kWritten,   // every report has its block, committed
  kRefused,   // a report could not be opened
  kEnded,     // the end of the read ended the run
  kStopped,   // a stop signal is pending
  kNotBegun,  // a fault while the transaction began
};

// Appends report n's block from `writer`, for n from 0 to `highest`, to
// `output_dir` + "logfile." + n through `run`, and commits, announcing each
// report as a run that wrote one after the other would: report 0 once the
// text is made, the others once every block is written.  `output_dir` ends
// in ":", "\" or "/".  Anything but kWritten leaves `run` to be rolled back
// by the caller, with the refusal or the fault that kept `run` from
// beginning in `*outcome`.  A fault while the text is made, at the end of
// the read, or of a failed write (after the announcements) is raised.
[[nodiscard]] ReportsWritten WriteReports(platform::Console& console,
                                          ReportTransaction& run,
                                          const Path& output_dir, int highest,
                                          BlockWriter& writer,
                                          WriteOutcome* outcome);

// Prints "Schreibe MSN-Nummer: <n>", "Datei: " and report n's name, and an
// empty line.
void Announce(platform::Console& console, const Path& output_dir, int n);

// Says on standard error that `run` writes without a journal, where no
// journal guards it.
void WarnOfNoJournal(const ReportTransaction& run);

// Announces reports 0 to the refused one (at most `highest`), then prints
// "Zugriff auf Datei nicht m\x94glich: " and the refused report's name
// (and, when the directory does not exist, "Verzeichnis existiert nicht: "
// and the directory, with no line end), and says on standard error why.
void ShowRefusal(platform::Console& console, const Path& output_dir,
                 int highest, const Refusal& refusal);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_FILES_H_
