// The run sequence: title, parameters, then the three phases -- read the log,
// split it by MSN, write the reports -- and the one end of the run.

#ifndef ZUDUVORA_APP_RUN_H_
#define ZUDUVORA_APP_RUN_H_

#include <exception>
#include <optional>

#include "app/parameters.h"
#include "report/run_directory.h"
#include "report/transaction.h"

namespace zuduvora {

// Everything a run owns, from the parameters to the reports' transaction.
struct Run {
  RunSettings Settings;
  std::optional<ReportTransaction> Reports;
  Refusal Refused;  // of a run that ends with kExitReportNotWritten
  // The fault that kept the transaction from beginning, if any.
  std::exception_ptr BeginFault;
};

// Status of Evaluate for a run that a stop signal ended.
inline constexpr int kEndedByStopSignal = -1;

// Runs the phases in order and returns the exit status: kExitDone, the
// status of the failure a phase reported itself, or kEndedByStopSignal.
// What is left to roll back and to say is left to the end of the run.
[[nodiscard]] int Evaluate(Run& run);

// The whole run for the command line `argv`, or the help text or version it
// asks for; returns the exit status, or ends the process by a stop signal.
// Whatever ends a run -- a stop signal, a fault (exhausted memory included),
// a refusal -- it is rolled back once and reported here.
int Main(int argc, const char* const* argv);

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_RUN_H_
