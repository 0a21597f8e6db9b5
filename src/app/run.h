// The run: title, parameters, the log read in parts and the reports written
// from them, and the one end of the run.

#ifndef ZUDUVORA_APP_RUN_H_
#define ZUDUVORA_APP_RUN_H_

#include <exception>
#include <optional>

#include "app/parameters.h"
#include "report/run_directory.h"
#include "report/transaction.h"

namespace zuduvora {

struct Run {
  RunSettings Settings;
  std::optional<ReportTransaction> Reports;
  Refusal Refused;  // of a run that ends with kExitReportNotWritten
  std::exception_ptr BeginFault;  // kept the transaction from beginning
};

inline constexpr int kEndedByStopSignal = -1;

// Runs the phases: kExitDone, the status of the failure a phase reported
// itself, or kEndedByStopSignal; leaves the roll-back and what is left to
// say to the end of the run.
[[nodiscard]] int Evaluate(Run& run);

// The whole run for the command line `argv`, or the help text or version it
// asks for: the exit status, or the process ends by a stop signal.  Whatever
// ends a run, it is rolled back once and reported here.
int Main(int argc, const char* const* argv);

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_RUN_H_
