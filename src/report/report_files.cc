#include "report/report_files.h"

#include "platform/console.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

TextLine ReportFileName(std::string_view dir, int n) {
  TextLine name(dir);
  AppendText(name, "logfile.");
  AppendText(name, WriteNumber(n));
  return name;
}

// Opens the report for appending, or creates it when there is none.  A file
// that appears between the two attempts (another run creating it) is
// appended to, never emptied.
platform::OpenCode OpenReport(platform::ReportFile& file,
                              std::string_view path) {
  platform::OpenCode code = platform::OpenCode::kNotAccessible;
  for (int attempt = 0; attempt < 3; ++attempt) {
    code = file.OpenForAppend(path);
    if (code == platform::OpenCode::kOk) return code;
    const bool missing = code == platform::OpenCode::kPathNotFound;
    code = file.Create(path);
    if (code != platform::OpenCode::kAlreadyExists || !missing) break;
  }
  return code;
}

}  // namespace

void WriteReportLines(platform::ReportFile& file, const LineList& report) {
  // The list holds its rows as report text already.
  for (std::string_view text : report.Text()) file.Write(text);
}

bool WriteReports(std::string_view output_dir,
                  std::string_view output_dir_as_typed,
                  std::span<const LineList> msn_reports) {
  for (size_t n = 0; n < msn_reports.size(); ++n) {
    const int msn_index = static_cast<int>(n);
    TextLine name = ReportFileName(output_dir, msn_index);
    TextLine path = ReportFileName(output_dir_as_typed, msn_index);
    platform::WriteConsoleLine(
        {"Schreibe MSN-Nummer: ", platform::OwnText(WriteNumber(msn_index))});
    // The file name is shown as a path: the user's bytes.
    platform::WriteConsoleLine({"Datei: ", platform::UserBytes(name)});
    platform::WriteConsoleLine({});

    platform::ReportFile file;
    platform::OpenCode code = OpenReport(file, path);
    if (code != platform::OpenCode::kOk) {
      platform::WriteConsoleLine(
          {"Zugriff auf Datei nicht m\x94glich: ", platform::UserBytes(name)});
      if (code == platform::OpenCode::kPathNotFound) {
        platform::WriteConsole(
            {"Verzeichnis existiert nicht: ", platform::UserBytes(output_dir)});
      }
      return false;
    }
    WriteReportLines(file, msn_reports[n]);
    file.Close();
  }
  return true;
}

}  // namespace zuduvora
