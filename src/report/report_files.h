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
#include "text/path.h"

namespace zuduvora {

// How the writing of the blocks ended.
struct WriteOutcome {
  // A fault while the text was made, or at the end of the read: it comes
  // first.
  std::exception_ptr ReadError;
  bool Ended = false;           // the end of the read ended the run
  std::exception_ptr RunError;  // of beginning the transaction
  bool Refused = false;         // a report could not be opened
  Refusal Detail;               // which, and why
  bool Announced = false;       // report 0 was announced
  // Reports 0 to Whole - 1 have their block written and synced.
  int Whole = 0;
};

// What makes the blocks and writes them under the transaction
// (app/pipeline.h).
class BlockWriter {
 public:
  // What the console shows while the blocks are written, on the caller's
  // thread.
  class Console {
   public:
    // Once the text is made and every report is open.
    virtual void AnnounceFirst() = 0;
    // Once the text is made, when every report is open without a journal.
    virtual void WarnOfNoJournal() = 0;

   protected:
    ~Console() = default;
  };

  // Begins `run`, opens every report and writes every block, or stops at
  // the first failure or at a stop signal; neither commits nor rolls back,
  // and raises nothing.  Once only.
  [[nodiscard]] virtual WriteOutcome Write(ReportTransaction& run,
                                           Console& console) = 0;
  // The run ends by a stop signal: what the read shows on the terminal
  // goes.
  virtual void Interrupted() = 0;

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
// `output_dir` + "logfile." + n through `run`,
// announcing each on the console in ascending order as a run that wrote
// one report after the other would: report 0 once the text is made, the
// others once every block is written.  `output_dir` ends in ":", "\" or
// "/".  Anything but kWritten leaves `run` to be rolled back by the caller;
// kRefused with `*refusal`, which ShowRefusal shows, kNotBegun with the
// fault in `*begin_fault`.  A fault while the text is made, at the end of
// the read, or of a failed write (after the announcements) is raised here.
[[nodiscard]] ReportsWritten WriteReports(ReportTransaction& run,
                                          const Path& output_dir, int highest,
                                          BlockWriter& writer,
                                          Refusal* refusal,
                                          std::exception_ptr* begin_fault);

// A write phase on its own, with a transaction of its own that it rolls
// back (RollBack) unless every report is written, a fault's included; a
// refusal is shown.
[[nodiscard]] ReportsWritten WriteReports(const Path& output_dir, int highest,
                                          BlockWriter& writer);

// Announces reports 0 to the refused one (at most `highest`), then prints
// "Zugriff auf Datei nicht m\x94glich: " and the refused report's name
// (and, when the directory does not exist, "Verzeichnis existiert nicht: "
// and the directory, with no line end), and says on standard error why.
void ShowRefusal(const Path& output_dir, int highest, const Refusal& refusal);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_FILES_H_
