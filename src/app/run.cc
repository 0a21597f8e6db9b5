#include "app/run.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "app/exit_status.h"
#include "app/parameters.h"
#include "app/pipeline.h"
#include "calllog/log_check.h"
#include "calllog/log_parts.h"
#include "calllog/read_progress.h"
#include "platform/console.h"
#include "platform/fault.h"
#include "platform/jobs.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "report/journal_file.h"
#include "report/report_files.h"
#include "report/run_directory.h"
#include "report/transaction.h"

namespace zuduvora {
namespace {

struct Run {
  RunSettings Settings;
  std::optional<ReportTransaction> Reports;
  Refusal Refused;  // of a run that ends with kExitReportNotWritten
  std::exception_ptr BeginFault;  // kept the transaction from beginning
  // Of a complete run: the log held no line, and bit n: report n's block
  // repeats the one before it.
  bool EmptyLog = false;
  uint32_t Repeats = 0;
};

// Evaluate's status for a run that a stop signal ended.
constexpr int kEndedByStopSignal = -1;

// Runs `work`, keeping the fault it raised, if any, in `fault`.
template <typename Work>
void CatchFault(std::optional<platform::Fault>& fault, Work work) {
  try {
    work();
  } catch (const platform::Fault& raised) {
    fault.emplace(raised);
  } catch (const std::bad_alloc&) {
    fault.emplace(platform::FaultKind::kOutOfMemory, 0);
  }
}

constexpr char kNoCallLine[] =
    "kein Verbindungsprotokoll: keine Zeile hat ein Komma an Stelle 20";

// The last line on standard error of a run that ends before its commit.
void WriteReportsLeft(ReportsLeft left) {
  static constexpr std::string_view kLines[] = {
      "zuduvora: kein Bericht wurde veraendert.\n",
      "zuduvora: das Journal bleibt; der naechste Lauf nimmt zurueck, "
      "was es verzeichnet.\n",
      "zuduvora: nicht alles wurde zurueckgenommen; ein Bericht kann einen "
      "Block dieses Laufs behalten.\n",
  };
  static_assert(static_cast<int>(ReportsLeft::kNotRolledBack) == 2);
  platform::WriteError(kLines[static_cast<int>(left)]);
}

// Writes "zuduvora: Lauf durch Signal SIGINT (Interrupt) abgebrochen." for
// the pending stop signal, and `left` where it is known, from the stack;
// then ends the process by the signal.
[[noreturn]] void EndByStopSignal(std::optional<ReportsLeft> left) {
  const int signal = platform::PendingStopSignal();
  char name[platform::kSignalNameBytes];
  platform::WriteError(
      {"zuduvora: Lauf durch Signal ", platform::SignalName(signal, name), " (",
       platform::SignalDescription(signal), ") abgebrochen.\n"});
  if (left) WriteReportsLeft(*left);
  platform::EndByStopSignal();
}

// The cause of `fault` on standard error: the system's text for its error
// number, or the tool's own, or the fault's kind in words.
void WriteFaultCause(const platform::Fault& fault) {
  const platform::Status& cause = fault.cause();
  if (cause.reason() == nullptr && cause.error() != 0) {
    platform::WriteCause(cause.path(), cause.error());
    return;
  }
  static constexpr const char* kReasonOfKind[] = {
      "die Summe der Gebuehrenimpulse verlaesst den 32-Bit-Bereich",
      "nicht genug Speicher",
      "Ein-/Ausgabefehler",
  };
  static_assert(static_cast<int>(platform::FaultKind::kInOutError) == 2);
  const char* const reason =
      cause.reason() != nullptr ? cause.reason()
                                : kReasonOfKind[static_cast<int>(fault.kind())];
  platform::WriteCause(cause.path(), std::string_view(reason));
}

// "Exception occured: <text> at $XXXXXXXX" and "Program is terminated.",
// and on standard error the cause and what is left; from the stack.
void ReportFault(platform::Console& console, const platform::Fault& fault,
                 ReportsLeft left) {
  char hex[9];
  std::snprintf(hex, sizeof(hex), "%08X",
                static_cast<uint32_t>(fault.address()));
  console.WriteLine({"Exception occured: ", platform::OwnText(fault.what()),
                     " at $", platform::OwnText(hex)});
  console.WriteLine({"Program is terminated."});
  WriteFaultCause(fault);
  WriteReportsLeft(left);
}

// What standard error says of a complete run: an empty log, and each
// report whose new block repeats the one before it; allocates nothing.
void WriteNotes(const Run& run) {
  if (run.EmptyLog) {
    platform::WriteError(
        "zuduvora: das Protokoll war leer; jeder Bericht erhielt einen Block "
        "mit der Summe 0.\n");
  }
  for (int n = 0; n <= run.Settings.HighestMsnIndex; ++n) {
    if ((run.Repeats >> n & 1) == 0) continue;
    const char digit = static_cast<char>('0' + n);
    platform::WriteError({"zuduvora: ",
                          run.Settings.OutputDir.ForSystem,
                          "logfile.",
                          {&digit, 1},
                          ": der neue Block gleicht Byte fuer Byte dem "
                          "vorigen; wurde dasselbe Protokoll zweimal "
                          "ausgewertet?\n"});
  }
}

// The one end of a run that Evaluate ended with `status`, or `fault` ended:
// rolls the reports back once, says what ended the run and what is left, or
// ends the process by a stop signal.
int EndRun(Run& run, platform::Console& console, int status,
           std::optional<platform::Fault>& fault) {
  ReportTransaction* const reports = run.Reports ? &*run.Reports : nullptr;
  CatchFault(fault, [&] {
    // A refused run is rolled back whole, or it ends in a fault.
    if (reports != nullptr && !reports->RollBack() &&
        status == kExitReportNotWritten) {
      reports->RaiseNotRolledBack();
    }
    if (run.BeginFault) std::rethrow_exception(run.BeginFault);
  });
  // Looked at only where it is said: a run that has not reached the journal
  // looks for an interrupted run's, once its output is known.
  const std::string& output = run.Settings.OutputDir.ForSystem;
  auto left = [&] {
    return reports != nullptr ? reports->Left()
           : output.empty()   ? ReportsLeft::kAsTheyWere
                              : JournalLeftIn(output);
  };
  // A refused run, and one whose transaction could not begin, ends by a
  // stop signal that came while it was rolled back.
  if (status == kEndedByStopSignal ||
      ((status == kExitReportNotWritten || run.BeginFault) &&
       platform::StopSignalPending())) {
    EndByStopSignal(left());
  }
  if (fault) {
    ReportFault(console, *fault, left());
    status = kExitFault;
  } else if (status == kExitReportNotWritten) {
    const RunSettings& settings = run.Settings;
    ShowRefusal(console, settings.OutputDir, settings.HighestMsnIndex,
                run.Refused);
    WriteReportsLeft(left());
  } else if (status == kExitNoCallLog) {
    platform::WriteCause(run.Settings.InputPath.ForSystem,
                         std::string_view(kNoCallLine));
  }
  // A complete run has committed and ignores stop signals; any other end
  // still yields to one.  A refusal and a fault have said what is left.
  if (status != kExitDone) {
    platform::ReleaseStopSignals();
    if (platform::StopSignalPending()) {
      // A refusal and a fault have said what is left.
      std::optional<ReportsLeft> unsaid;
      if (status == kExitWrongCall) unsaid = ReportsLeft::kAsTheyWere;
      if (status == kExitLogNotOpened || status == kExitNoCallLog) {
        unsaid = left();
      }
      EndByStopSignal(unsaid);
    }
  } else {
    WriteNotes(run);
  }
  return status;
}

// Runs the phases: kExitDone, the status of the failure a phase reported
// itself, or kEndedByStopSignal; leaves the roll-back and what is left to
// say to EndRun.
int Evaluate(Run& run, platform::Console& console) {
  const RunSettings& settings = run.Settings;
  platform::InputFile log;
  if (!OpenCallLog(console, settings.InputPath, log)) {
    ShowHelp(console);
    return kExitLogNotOpened;
  }
  const int64_t size = log.RegularFileSize();
  const ReadPlan plan =
      PlanRead(size, platform::UsableCores(), platform::AddressSpaceLimit());
  std::optional<SharedProgress> progress;
  if (platform::IsErrorTerminal()) progress.emplace(size);
  ReadCounter* const counter = progress ? &*progress : nullptr;
  std::optional<LogParts> parts;
  if (size >= 0) {
    parts.emplace(log, static_cast<uint64_t>(size), plan,
                  settings.HighestMsnIndex, counter);
  } else {
    parts.emplace(static_cast<platform::ByteSource&>(log), plan,
                  settings.HighestMsnIndex, counter);
  }
  Pipeline pipeline(settings.InputPath, log, size, *parts, progress);
  run.Reports.emplace(settings.OutputDir.ForSystem);
  WriteOutcome outcome;
  switch (WriteReports(console, *run.Reports, settings.OutputDir,
                       settings.HighestMsnIndex, pipeline, &outcome)) {
    case ReportsWritten::kWritten:
      run.EmptyLog = parts->Lines() == 0;
      run.Repeats = outcome.Repeats;
      return kExitDone;
    case ReportsWritten::kRefused:
      run.Refused = outcome.Detail;
      return kExitReportNotWritten;
    case ReportsWritten::kEnded:
      return kExitNoCallLog;
    case ReportsWritten::kNotBegun:
      run.BeginFault = outcome.RunError;
      return kExitFault;
    case ReportsWritten::kStopped:
      break;
  }
  return kEndedByStopSignal;
}

}  // namespace

int Main(int argc, const char* const* argv, platform::Console& console) {
  const Request request =
      RequestOf({argv + 1, static_cast<size_t>(argc > 1 ? argc - 1 : 0)});
  if (request == Request::kVersion) {
    ShowVersion(console);
    return kExitShown;
  }
  // A run catches the stop signals before its first write; the help, which
  // changes nothing either, keeps their default actions.
  if (request == Request::kRun) platform::CatchStopSignals();
  // Before anything can fail: a fault report follows the title too.
  console.WriteLine({"MORV-Kosten-Auswertung Version 0.2"});
  console.WriteLine({});
  if (request == Request::kHelp) {
    ShowHelp(console);
    return kExitShown;
  }
  // Room for what the run needs before it can report running out: the
  // exception itself and the first small lists.
  constexpr size_t kHeadroomBytes = size_t{256} << 10;
  Run run;
  int status = kExitFault;
  std::optional<platform::Fault> fault;
  if (!platform::HeapHasRoomFor(kHeadroomBytes)) {
    fault.emplace(platform::FaultKind::kOutOfMemory, 0);
    return EndRun(run, console, status, fault);
  }
  CatchFault(fault, [&] {
    const std::string argument_text = platform::ArgumentText(argc, argv);
    if (CheckParameters(console, argument_text, run.Settings)) {
      status = Evaluate(run, console);
    } else {
      ShowHelp(console);
      status = kExitWrongCall;
    }
  });
  return EndRun(run, console, status, fault);
}

}  // namespace zuduvora
