#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

// Writes out gcc's coverage counters; present only in a coverage build.
extern "C" void __gcov_dump() __attribute__((weak));

namespace zuduvora::platform {

std::string ArgumentText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

void IgnoreBrokenConsole() { ::signal(SIGPIPE, SIG_IGN); }

void FlushCoverage() {
  if (__gcov_dump != nullptr) __gcov_dump();
}

void EndRun(int status) {
  // The process ends at once; a coverage build counts this run too.
  FlushCoverage();
  ::_exit(status);
}

}  // namespace zuduvora::platform
