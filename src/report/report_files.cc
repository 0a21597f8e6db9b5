#include "report/report_files.h"

#include <string>
#include <vector>

#include "platform/console.h"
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

// Gives back the blocks of a report list as they are written.
class ReleaseWritten final : public platform::WrittenPieces {
 public:
  explicit ReleaseWritten(LineList& report) : report_(report) {}
  void Written(size_t count) override { report_.ReleaseBlocksBefore(count); }

 private:
  LineList& report_;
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
  platform::WriteCause(path.empty() ? std::string_view(".") : path,
                       refusal.Cause.Text());
}

}  // namespace

bool WriteReports(const Path& output_dir, std::span<LineList> msn_reports) {
  // Whatever memory the write phase needs is had before any report is
  // touched, so that running out of it leaves every report as it was.
  const ReportPlace place(output_dir.ForSystem);
  ReportTransaction run(place.directory, place.name_prefix);
  const int highest = static_cast<int>(msn_reports.size()) - 1;
  // Each block of a list is a piece of its report, so that a block can go
  // back as soon as it is written.
  std::vector<std::vector<std::string_view>> texts;
  texts.reserve(msn_reports.size());
  for (const LineList& report : msn_reports) {
    std::vector<std::string_view>& text = texts.emplace_back();
    text.reserve(report.BlockCount());
    for (size_t k = 0; k < report.BlockCount(); ++k) {
      text.push_back(report.BlockText(k));
    }
  }

  std::vector<ReleaseWritten> releases;
  std::vector<ReportTransaction::Block> blocks;
  releases.reserve(msn_reports.size());
  blocks.reserve(msn_reports.size());
  for (size_t n = 0; n < msn_reports.size(); ++n) {
    // The report's memory goes back as it is written: the pages the file
    // takes can then be the ones its lines held.
    blocks.push_back({texts[n], &releases.emplace_back(msn_reports[n])});
  }

  Refusal refusal;
  if (!run.Begin(&refusal)) {
    for (int n = 0; n <= std::min(refusal.Index, highest); ++n) {
      Announce(output_dir, n);
    }
    ReportRefusal(output_dir, place.directory, refusal);
    platform::WriteError("zuduvora: kein Bericht wurde veraendert.\n");
    return false;
  }
  if (!run.Journaled()) {
    std::string warning = "zuduvora: ";
    warning += place.directory.empty() ? "." : place.directory;
    warning +=
        ": kein Journal moeglich; ein Absturz kann einen Block halb "
        "geschrieben lassen.\n";
    platform::WriteError(warning);
  }
  // Every report is opened before any is written, so that one that cannot
  // be leaves all as they were.  The console shows what a run writing one
  // report after the other would: each announced just before its block.
  for (int n = 0; n <= highest; ++n) {
    if (!run.OpenReport(n, msn_reports[n].Bytes(), &refusal)) {
      for (int k = 0; k <= n; ++k) Announce(output_dir, k);
      ReportRefusal(output_dir, place.directory, refusal);
      run.Abandon();
      platform::WriteError("zuduvora: kein Bericht wurde veraendert.\n");
      return false;
    }
  }
  // The reports are written side by side.  The console shows what a run
  // writing one after the other would: each report announced, and where one
  // fails, the reports up to it.
  Announce(output_dir, 0);
  const size_t written = run.WriteBlocks(blocks);
  for (int n = 1; n <= std::min(static_cast<int>(written), highest); ++n) {
    Announce(output_dir, n);
  }
  if (written < msn_reports.size()) run.Fail();
  for (LineList& report : msn_reports) report.Release();
  run.Commit();
  return true;
}

}  // namespace zuduvora
