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

// Gives back the blocks of a report list as they are written.
class ReleaseWritten final : public platform::WrittenPieces {
 public:
  explicit ReleaseWritten(LineList& report) : report_(report) {}
  void Written(size_t count) override { report_.ReleaseBlocksBefore(count); }

 private:
  LineList& report_;
};

bool WriteReportsCaught(const Path& output_dir, std::span<LineList> msn_reports,
                        std::span<const uint32_t> report_crcs) {
  // Whatever memory the write phase needs is had before any report is
  // touched, so that running out of it leaves every report as it was.
  const ReportPlace place(output_dir.ForSystem);
  std::vector<std::string> file_names;
  for (int n = 0; n < kReportCount; ++n) file_names.push_back(place.Name(n));
  // Each block of a list is a piece of its report, so that a block can go
  // back as soon as it is written.
  std::vector<std::vector<std::string_view>> texts;
  for (const LineList& report : msn_reports) {
    std::vector<std::string_view>& text = texts.emplace_back();
    for (size_t k = 0; k < report.BlockCount(); ++k) {
      text.push_back(report.BlockText(k));
    }
  }

  platform::ReportDirectory dir;
  const platform::OpenCode dir_code = dir.Open(place.directory);
  if (dir_code == platform::OpenCode::kOk) {
    for (const std::string& name : file_names) dir.Repair(name);
  }

  for (size_t n = 0; n < msn_reports.size(); ++n) {
    const int msn_index = static_cast<int>(n);
    TextLine name = output_dir.Shown;
    AppendText(name, "logfile.");
    AppendText(name, WriteNumber(msn_index));
    platform::WriteConsoleLine(
        {"Schreibe MSN-Nummer: ", platform::OwnText(WriteNumber(msn_index))});
    // The file name is shown as a path: the user's bytes.
    platform::WriteConsoleLine({"Datei: ", platform::UserBytes(name)});
    platform::WriteConsoleLine({});

    platform::ReportFile file;
    const platform::OpenCode code =
        dir_code == platform::OpenCode::kOk ? file.Open(dir, file_names[n])
                                            : dir_code;
    if (code != platform::OpenCode::kOk) {
      platform::WriteConsoleLine(
          {"Zugriff auf Datei nicht m\x94glich: ", platform::UserBytes(name)});
      if (code == platform::OpenCode::kPathNotFound) {
        platform::WriteConsole(
            {"Verzeichnis existiert nicht: ",
             platform::UserBytes(output_dir.Shown)});
      }
      return false;
    }
    // The report's memory goes back as it is written: the pages the file
    // takes can then be the ones its lines held.
    ReleaseWritten release(msn_reports[n]);
    WriteReportLines(file, texts[n], report_crcs[n], &release);
    texts[n].clear();
    msn_reports[n].Release();
    if (platform::InterruptPending()) platform::EndByInterrupt();
  }
  return true;
}

}  // namespace

void WriteReportLines(platform::ReportFile& file,
                      std::span<const std::string_view> text, uint32_t crc,
                      platform::WrittenPieces* written) {
  // The list holds its rows as report text already.
  file.AppendBlock(text, crc, written);
}

bool WriteReports(const Path& output_dir, std::span<LineList> msn_reports,
                  std::span<const uint32_t> report_crcs) {
  platform::CatchInterrupts();
  const bool written = WriteReportsCaught(output_dir, msn_reports, report_crcs);
  platform::ReleaseInterrupts();
  return written;
}

}  // namespace zuduvora
