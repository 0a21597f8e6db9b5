#include "app/run.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "app/exit_status.h"
#include "app/pipeline.h"
#include "calllog/log_check.h"
#include "calllog/log_parts.h"
#include "calllog/read_progress.h"
#include "platform/console.h"
#include "platform/fault.h"
#include "platform/interrupt.h"
#include "platform/jobs.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "report/report_files.h"
#include "report/run_end.h"

namespace zuduvora {
namespace {

constexpr char kNoCallLine[] =
    "kein Verbindungsprotokoll: keine Zeile hat ein Komma an Stelle 20";

// Writes the cause of `fault` to standard error as one line, "zuduvora: ",
// the file and ": ", and the reason: the system's text for its error number
// or the tool's own, where none is known the fault's kind in words.
void WriteFaultCause(const platform::Fault& fault) {
  const platform::FaultCause& cause = fault.cause();
  if (cause.Reason() == nullptr && cause.Error() != 0) {
    platform::WriteCause(cause.Path(), cause.Error());
    return;
  }
  const char* reason = cause.Reason();
  if (reason == nullptr) {
    switch (fault.kind()) {
      case platform::FaultKind::kIntOverflow:
        reason = "die Summe der Gebuehrenimpulse verlaesst den 32-Bit-Bereich";
        break;
      case platform::FaultKind::kOutOfMemory:
        reason = "nicht genug Speicher";
        break;
      case platform::FaultKind::kInOutError:
        reason = "Ein-/Ausgabefehler";
        break;
    }
  }
  platform::WriteCause(cause.Path(), std::string_view(reason));
}

// "Exception occured: <text> at $XXXXXXXX" and "Program is terminated.",
// and on standard error the fault's cause and what is left of the reports.
// Prints from the stack only: memory may be what ran out.
void ReportFault(const platform::Fault& fault) {
  char hex[9];
  const uint32_t low = static_cast<uint32_t>(fault.address());
  for (int i = 0; i < 8; ++i) {
    hex[i] = "0123456789ABCDEF"[(low >> (28 - 4 * i)) & 0xF];
  }
  hex[8] = '\0';
  platform::WriteConsoleLine(
      {"Exception occured: ", platform::OwnText(fault.what()), " at $",
       platform::OwnText(hex)});
  platform::WriteConsoleLine({"Program is terminated."});
  WriteFaultCause(fault);
  WriteReportsLeft();
}

// Whether the log is one of the reports the run appends to: then it is read
// only as far as it was long, for the reports are written while it is read
// and what the run appends is no call of the log.
bool IsOneOfTheReports(const platform::InputFile& log,
                       const RunSettings& settings) {
  for (int n = 0; n <= settings.HighestMsnIndex; ++n) {
    if (log.IsFileAt(settings.OutputDir.ForSystem + "logfile." +
                     std::to_string(n))) {
      return true;
    }
  }
  return false;
}

}  // namespace

int Evaluate(Run& run) {
  const RunSettings& settings = run.Settings;
  // From here a stop signal ends the run where it is noticed: reading stops,
  // what was written is rolled back, and the process ends by the signal.
  platform::CatchInterrupts();
  platform::InputFile log;
  if (!OpenCallLog(settings.InputPath, log)) {
    ShowHelp();
    return kExitLogNotOpened;
  }
  // The log is read once, in parts, and the reports are written from them
  // as they are read (app/pipeline.h).
  const int64_t size = log.RegularFileSize();
  const ReadPlan plan =
      PlanRead(size, platform::UsableCores(), platform::AddressSpaceLimit());
  std::optional<SharedProgress> progress;
  if (platform::IsErrorTerminal()) progress.emplace(size);
  ReadCounter* const counter = progress ? &*progress : nullptr;
  std::optional<LogParts> parts;
  if (size >= 0) {
    parts.emplace(log, static_cast<uint64_t>(size), plan,
                  settings.HighestMsnIndex, counter,
                  /*reads_on=*/!IsOneOfTheReports(log, settings));
  } else {
    parts.emplace(static_cast<platform::ByteSource&>(log), plan,
                  settings.HighestMsnIndex, counter);
  }
  Pipeline pipeline(settings.InputPath, log, size, *parts,
                    settings.HighestMsnIndex, progress);
  switch (WriteReports(settings.OutputDir, settings.HighestMsnIndex, pipeline)) {
    case ReportsWritten::kWritten:
      return kExitDone;
    case ReportsWritten::kRefused:
      // A report that cannot be written has been announced; nothing
      // follows.
      return kExitReportNotWritten;
    case ReportsWritten::kEnded:
      break;
  }
  platform::WriteCause(settings.InputPath.ForSystem,
                       std::string_view(kNoCallLine));
  return kExitNoCallLog;
}

int Main(int argc, const char* const* argv) {
  const Request request =
      RequestOf({argv + 1, static_cast<size_t>(argc > 1 ? argc - 1 : 0)});
  if (request == Request::kVersion) {
    ShowVersion();
    return kExitShown;
  }
  // Before anything can fail: a fault report follows the title too.
  platform::WriteConsoleLine({"MORV-Kosten-Auswertung Version 0.2"});
  platform::WriteConsoleLine({});
  if (request == Request::kHelp) {
    ShowHelp();
    return kExitShown;
  }
  // Room for what the run needs before it can report running out: the
  // exception itself and the first small lists.
  constexpr size_t kHeadroomBytes = size_t{256} << 10;
  if (!platform::HeapHasRoomFor(kHeadroomBytes)) {
    ReportFault(platform::Fault(platform::FaultKind::kOutOfMemory, 0));
    return kExitFault;
  }
  try {
    const std::string argument_text = platform::ArgumentText(argc, argv);
    Run run;
    if (!CheckParameters(argument_text, run.Settings)) {
      ShowHelp();
      return kExitWrongCall;
    }
    const int status = Evaluate(run);
    // A complete run has committed and ignores stop signals; any other end
    // still yields to one.  A refusal has said that no report was changed.
    if (status != kExitDone) {
      platform::ReleaseInterrupts();
      if (platform::InterruptPending()) {
        EndByStopSignal(status == kExitLogNotOpened ||
                          status == kExitNoCallLog);
      }
    }
    return status;
  } catch (const platform::Fault& fault) {
    ReportFault(fault);
  } catch (const std::bad_alloc&) {
    // No code address is known for a failed allocation.
    ReportFault(platform::Fault(platform::FaultKind::kOutOfMemory, 0));
  }
  // A signal that arrived while the fault was rolled back and reported ends
  // the process now.
  platform::ReleaseInterrupts();
  if (platform::InterruptPending()) EndByStopSignal(false);
  return kExitFault;
}

}  // namespace zuduvora
