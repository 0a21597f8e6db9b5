#include "report/report_files.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "report/run_directory.h"
#include "report/run_end.h"
#include "report/transaction.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

// Where the reports go, as the file system gets it: a directory and the
// start of every report's name.  An output "g:" names files "g:logfile.0"
// in the current directory.
struct ReportPlace {
  explicit ReportPlace(const std::string& output_dir) {
    const size_t slash = output_dir.rfind('/');
    if (slash != std::string::npos) {
      directory = output_dir.substr(0, slash + 1);
      name_prefix = output_dir.substr(slash + 1);
    } else {
      name_prefix = output_dir;
    }
  }

  std::string directory;  // "" for the current directory
  std::string name_prefix;
};

void Announce(const Path& output_dir, int n) {
  TextLine name = output_dir.Shown;
  AppendText(name, "logfile.");
  AppendText(name, WriteNumber(n));
  platform::WriteConsoleLine(
      {"Schreibe MSN-Nummer: ", platform::OwnText(WriteNumber(n))});
  // The file name is shown as a path: the user's bytes.
  platform::WriteConsoleLine({"Datei: ", platform::UserBytes(name)});
  platform::WriteConsoleLine({});
}

// The messages of a report that can be neither opened nor created, and on
// standard error the cause, as the file system got the path.
void ReportRefusal(const Path& output_dir, const std::string& directory,
                   const Refusal& refusal) {
  TextLine name = output_dir.Shown;
  AppendText(name, "logfile.");
  AppendText(name, WriteNumber(refusal.Index));
  platform::WriteConsoleLine(
      {"Zugriff auf Datei nicht m\x94glich: ", platform::UserBytes(name)});
  if (refusal.Code == platform::OpenCode::kPathNotFound) {
    platform::WriteConsole({"Verzeichnis existiert nicht: ",
                            platform::UserBytes(output_dir.Shown)});
  }
  const std::string path = directory + std::string(refusal.Name);
  platform::WriteCause(PathInCause(path), refusal.Cause.Text());
}

// One call of WriteReports: the console's side of the writer's run, and
// what its outcome leaves to say and do.
class ReportWrite final : public BlockWriter::Console {
 public:
  ReportWrite(const Path& output_dir, int highest, BlockWriter& writer)
      : output_dir_(output_dir),
        place_(output_dir.ForSystem),
        run_(place_.directory, place_.name_prefix),
        writer_(writer),
        reports_(highest + 1) {}

  ReportsWritten Run();

 private:
  void AnnounceFirst() override { Announce(output_dir_, 0); }
  void WarnOfNoJournal() override;

  const Path& output_dir_;
  const ReportPlace place_;
  ReportTransaction run_;
  BlockWriter& writer_;
  const int reports_;
};

void ReportWrite::WarnOfNoJournal() {
  std::string warning = "zuduvora: ";
  warning += PathInCause(place_.directory);
  warning +=
      ": kein Journal moeglich; ein Absturz kann einen Block halb "
      "geschrieben lassen.\n";
  platform::WriteError(warning);
}

ReportsWritten ReportWrite::Run() {
  const WriteOutcome outcome = writer_.Write(run_, *this);
  if (platform::InterruptPending()) {
    writer_.Interrupted();
    run_.RollBackAndEnd();
  }
  // A fault while the log was read comes first; the destructor rolls the
  // run back before it is reported.
  if (outcome.ReadError) std::rethrow_exception(outcome.ReadError);
  if (outcome.Ended) return ReportsWritten::kEnded;
  if (outcome.RunError) std::rethrow_exception(outcome.RunError);
  if (outcome.Refused) {
    for (int n = 0; n <= std::min(outcome.Detail.Index, reports_ - 1); ++n) {
      Announce(output_dir_, n);
    }
    ReportRefusal(output_dir_, place_.directory, outcome.Detail);
    WriteReportsLeft();
    return ReportsWritten::kRefused;
  }
  if (!outcome.Announced) Announce(output_dir_, 0);
  const int whole = outcome.Whole;
  for (int n = 1; n <= std::min(whole, reports_ - 1); ++n) {
    Announce(output_dir_, n);
  }
  if (whole < reports_) run_.Fail();
  run_.Commit();
  return ReportsWritten::kWritten;
}

}  // namespace

void WriteReportsLeft() {
  // In the order of ReportsLeft.
  static constexpr std::string_view kLines[] = {
      kReportsUnchangedLine,
      "zuduvora: das Journal bleibt; der naechste Lauf nimmt zurueck, "
      "was es verzeichnet.\n",
      "zuduvora: nicht alles wurde zurueckgenommen; ein Bericht kann einen "
      "Block dieses Laufs behalten.\n",
  };
  static_assert(static_cast<int>(ReportsLeft::kNotRolledBack) == 2);
  platform::WriteError(kLines[static_cast<int>(ReportTransaction::Left())]);
}

ReportsWritten WriteReports(const Path& output_dir, int highest,
                            BlockWriter& writer) {
  ReportWrite write(output_dir, highest, writer);
  return write.Run();
}

}  // namespace zuduvora
