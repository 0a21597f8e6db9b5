#include "report/report_files.h"

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

// Report files are logfile.0 to logfile.9.
constexpr int kReportCount = 10;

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
  std::string Name(int n) const {
    return name_prefix + "logfile." + std::to_string(n);
  }

  std::string directory;  // "" for the current directory
  std::string name_prefix;
};

bool WriteReportsCaught(const Path& output_dir,
                        std::span<const LineList> msn_reports) {
  const ReportPlace place(output_dir.ForSystem);
  platform::ReportDirectory dir;
  const platform::OpenCode dir_code = dir.Open(place.directory);
  if (dir_code == platform::OpenCode::kOk) {
    for (int n = 0; n < kReportCount; ++n) dir.Repair(place.Name(n));
  }

  for (size_t n = 0; n < msn_reports.size(); ++n) {
    const int msn_index = static_cast<int>(n);
    TextLine name = output_dir.Shown;
    AppendText(name, "logfile.");
    AppendText(name, WriteNumber(msn_index));
    platform::WriteConsoleLine({"Schreibe MSN-Nummer: ", WriteNumber(msn_index)});
    platform::WriteConsoleLine({"Datei: ", name});
    platform::WriteConsoleLine({});

    // Whatever memory the block needs is had before its file may be made.
    const std::string file_name = place.Name(msn_index);
    const std::vector<std::string_view> text = msn_reports[n].Text();
    platform::ReportFile file;
    const platform::OpenCode code =
        dir_code == platform::OpenCode::kOk ? file.Open(dir, file_name)
                                            : dir_code;
    if (code != platform::OpenCode::kOk) {
      platform::WriteConsoleLine({"Zugriff auf Datei nicht m\x94glich: ", name});
      if (code == platform::OpenCode::kPathNotFound) {
        platform::WriteConsole(
            {"Verzeichnis existiert nicht: ", output_dir.Shown});
      }
      return false;
    }
    WriteReportLines(file, text);
    if (platform::InterruptPending()) platform::EndByInterrupt();
  }
  return true;
}

}  // namespace

void WriteReportLines(platform::ReportFile& file,
                      std::span<const std::string_view> text) {
  // The list holds its rows as report text already.
  file.AppendBlock(text);
}

bool WriteReports(const Path& output_dir,
                  std::span<const LineList> msn_reports) {
  platform::CatchInterrupts();
  const bool written = WriteReportsCaught(output_dir, msn_reports);
  platform::ReleaseInterrupts();
  return written;
}

}  // namespace zuduvora
