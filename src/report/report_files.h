// The write phase: appends each MSN's report block to its own file
// "logfile.<n>" in the output directory, as one transaction: every report
// gets its block, or none does (report/transaction.h).
//
// A report file collects the blocks of successive runs.  It is created when
// it does not exist and is never emptied.

#ifndef ZUDUVORA_REPORT_REPORT_FILES_H_
#define ZUDUVORA_REPORT_REPORT_FILES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/file.h"
#include "text/line_list.h"
#include "text/path.h"

namespace zuduvora {

// Where the reports' text comes from: the parts of the log, in log order,
// each with one batch of report text per report, made on several threads
// into slots that are used again once their batches are written.  Report
// n's block is Head(n), its batches in part order, and Tail(n).
class BatchSource {
 public:
  // Threads to make and write on, and parts made and not yet written at
  // once (at least 1).
  virtual size_t Threads() const = 0;
  virtual size_t Slots() const = 0;
  // Whether each part is first filled, one after the other, on the caller's
  // thread: Fill is then true when more parts may follow.
  virtual bool Fills() const { return false; }
  virtual bool Fill(size_t /*slot*/, size_t /*part*/) { return false; }
  enum class Made {
    kPart,  // more parts may follow
    kLast,  // the part ends the text: later ones hold nothing
    kNone,  // there is no such part
  };
  // Makes part `part` into slot `slot`; parts and slots differ between
  // threads at once.  May raise a fault.
  virtual Made Make(size_t slot, size_t part) = 0;
  // Report n's batch of the part in `slot`: its pieces, none when it has
  // no text, at most MostPieces().
  virtual std::span<const std::string_view> Batch(size_t slot, int n) = 0;
  virtual size_t MostPieces() const = 0;
  // Called for every part in order, up to the one that ends the text.
  virtual void Join(size_t /*slot*/) {}
  // The slot's batches are written: its memory serves the next part.
  virtual void Free(size_t /*slot*/) {}
  // Once every part is joined, on the caller's thread: shows on the console
  // what the end of the read shows, and is false when the run ends there
  // with nothing written.  May raise a fault.
  virtual bool Finish() = 0;
  // Once finished: the length of report n's block, and its last rows.
  virtual uint64_t BlockBytes(int n) const = 0;
  virtual std::string_view Head(int n) const = 0;
  virtual std::string_view Tail(int n) const = 0;
  // The run ends by a stop signal: what the read shows on the terminal
  // goes.
  virtual void Interrupted() {}
  // Hears of the pieces of report n's batches as they are written, or null.
  virtual platform::WrittenPieces* Written(int /*n*/) { return nullptr; }

 protected:
  ~BatchSource() = default;
};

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

// The same for blocks in memory, report n's block `msn_reports[n]`, each
// list's memory released as it is written: true, or false when refused.
[[nodiscard]] bool WriteReports(const Path& output_dir,
                                std::span<LineList> msn_reports);

// Says on standard error, as the last line of a run that ends before its
// commit, what it leaves of the reports: "zuduvora: kein Bericht wurde
// veraendert." where every report is as the last committed run left it,
// else that the journal stays for the next run to roll back what it
// records, or, where there is none, that not all was rolled back and a
// report may keep part of a block.  Allocates nothing.
void WriteReportsLeft();

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_FILES_H_
