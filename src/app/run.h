// The run sequence: title, parameters, then the three phases -- read the log,
// split it by MSN, write the reports -- and the exit status.

#ifndef ZUDUVORA_APP_RUN_H_
#define ZUDUVORA_APP_RUN_H_

#include "app/parameters.h"

namespace zuduvora {

// Everything a run owns, from the parameters to the finished reports.
struct Run {
  RunSettings Settings;
};

// Runs the phases in order and returns the exit status: kExitDone, or the
// status of the failure a phase reported itself, which ends the evaluation
// there.
[[nodiscard]] int Evaluate(Run& run);

// The whole run for the command line `argv`, or the help text or version it
// asks for; returns the exit status.  A fault raised anywhere, exhausted
// memory included, is reported here, once.
int Main(int argc, const char* const* argv);

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_RUN_H_
