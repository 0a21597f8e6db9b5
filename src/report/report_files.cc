/*
 * Has the writer put the blocks into the transaction, then turns its outcome into one result,
 * committing only when no earlier check has ended the run. The messages read as if reports were
 * written one after another, though the writing is over before reports 1 and up are announced.
 * ShowRefusal prints the same announcements up to the refused report, then the cause.
 */
#include "report/report_files.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/stop_signals.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

// No separator is added, so the directory must end in one: "out/" and 3 give "out/logfile.3".
TextLine ReportName(const Path& output_dir, int n) {
  TextLine name = output_dir.Shown;
  AppendText(name, "logfile.");
  AppendText(name, WriteNumber(n));
  return name;
}

}  // namespace

void Announce(platform::Console& console, const Path& output_dir, int n) {
  console.WriteLine(
      {"Schreibe MSN-Nummer: ", platform::OwnText(WriteNumber(n))});
  // The file name is shown as a path: the user's bytes.
  console.WriteLine(
      {"Datei: ", platform::UserBytes(ReportName(output_dir, n))});
  console.WriteLine({});
}

void WarnOfNoJournal(const ReportTransaction& run) {
  if (run.Journaled()) return;
  platform::WriteError({"zuduvora: ", PathInCause(run.DirectoryPath()),
                        ": kein Journal moeglich; ein Absturz kann einen "
                        "Block halb geschrieben lassen.\n"});
}

ReportsWritten WriteReports(platform::Console& console, ReportTransaction& run,
                            const Path& output_dir, int highest,
                            BlockWriter& writer, WriteOutcome* outcome) {
  *outcome = writer.Write(run, output_dir, console);
  // Asked before the outcome is looked at, so a pending stop wins over a fault.
  if (platform::StopSignalPending()) return ReportsWritten::kStopped;
  // A fault while the log was read comes first.
  if (outcome->ReadError) std::rethrow_exception(outcome->ReadError);
  if (outcome->Ended) return ReportsWritten::kEnded;
  if (outcome->RunError) return ReportsWritten::kNotBegun;
  if (outcome->Refused) return ReportsWritten::kRefused;
  if (!outcome->Announced) Announce(console, output_dir, 0);
  // Whole is also the number of the first report not finished: with Whole 3 and highest 9, reports
  // 1 to 3 are announced, the failed one last. When all ten are written, Whole is 10 and the
  // minimum keeps the loop at 9.
  for (int n = 1; n <= std::min(outcome->Whole, highest); ++n) {
    Announce(console, output_dir, n);
  }
  if (outcome->Whole <= highest) run.RaiseWriteFault();
  return run.Commit() ? ReportsWritten::kWritten : ReportsWritten::kStopped;
}

void ShowRefusal(platform::Console& console, const Path& output_dir,
                 int highest, const Refusal& refusal) {
  // A refused index above `highest` is not announced, but still named below.
  for (int n = 0; n <= std::min(refusal.Index, highest); ++n) {
    Announce(console, output_dir, n);
  }
  console.WriteLine(
      {"Zugriff auf Datei nicht m\x94glich: ",
       platform::UserBytes(ReportName(output_dir, refusal.Index))});
  if (refusal.Cause.NotFound()) {
    console.Write({"Verzeichnis existiert nicht: ",
                   platform::UserBytes(output_dir.Shown)});
  }
  platform::WriteCause(refusal.Cause.path(), refusal.Cause.Text());
}

}  // namespace zuduvora
