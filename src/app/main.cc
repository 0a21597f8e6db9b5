#include "app/run.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  zuduvora::platform::IgnoreSignalsOfFailedWrites();
  zuduvora::platform::Console console;
  // The run's lists are released when Main returns; the process then ends at
  // once, as the run's own exits do.
  const int status = zuduvora::Main(argc, argv, console);
  console.End();
  zuduvora::platform::EndRun(status);
}
