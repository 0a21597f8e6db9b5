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
  kWritten,  // every report has its block
  kRefused,  // a report could not be opened: nothing was changed
  kEnded,    // the end of the read ended the run: nothing was changed
};

// Appends report n's block from `writer`, for n from 0 to `highest`, to
// `output_dir` + "logfile." + n, announcing each on the console in
// ascending order, as one transaction: every report gets its block, or
// none does.  `output_dir` ends in ":", "\" or "/".  The batches are
// written as their parts are made, in log order in each report, the reports
// side by side; the transaction begins (the reports opened and locked, the
// journal on disk) once the text is made, or before, when every slot holds
// text that waits to be written.  The console shows what a run that read
// the whole log first and then wrote one report after the other would:
// the read's last lines, then report 0 announced, the others once every block
// is written.  When a file can be neither opened nor created it prints "Zugriff
// auf Datei nicht m\x94glich: " and the name (and, when the directory does not
// exist, "Verzeichnis existiert nicht: " and the directory, with no line end),
// rolls back what the run wrote, says on standard error why and what is left
// (WriteReportsLeft): kRefused.  A fault while the text is made, or at the end
// of the read, rolls the run back and is raised here; so is an error while
// writing, after the announcements; a stop signal rolls the run back and ends
// the process by the signal.
[[nodiscard]] ReportsWritten WriteReports(const Path& output_dir, int highest,
                                          BlockWriter& writer);

// Says on standard error, as the last line of a run that ends before its
// commit, what it leaves of the reports: "zuduvora: kein Bericht wurde
// veraendert." where every report is as the last committed run left it,
// else that the journal stays for the next run to roll back what it
// records, or, where there is none, that not all was rolled back and a
// report may keep part of a block.  Allocates nothing.
void WriteReportsLeft();

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_FILES_H_
