#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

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

void EndRun(int status) { ::_exit(status); }

}  // namespace zuduvora::platform
