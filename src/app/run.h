// The run: title, parameters, the log read in parts and the reports written
// from them, and the one end of the run.

#ifndef ZUDUVORA_APP_RUN_H_
#define ZUDUVORA_APP_RUN_H_

#include "platform/console.h"

namespace zuduvora {

// The whole run for the command line `argv`, or the help text or version it
// asks for: the exit status, or the process ends by a stop signal.  Whatever
// ends a run, it is rolled back once and reported here.
int Main(int argc, const char* const* argv, platform::Console& console);

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_RUN_H_
