#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/file.h"

namespace zuduvora::platform {
namespace {

constexpr pid_t kTool = 100;
constexpr pid_t kOther = 200;

// Which signals stop the run, by where they come from.  The kernel's own
// (a positive code) are faults for the fault signals; so is one the tool
// raised itself, as abort() does.
TEST(StopSignalRuleTest, WhatStopsTheRun) {
  struct Case {
    int signal;
    int code;
    pid_t sender;
    bool stops;
  } const cases[] = {
      {SIGINT, SI_KERNEL, 0, true},     // Ctrl-C
      {SIGXCPU, SI_KERNEL, 0, true},    // ulimit -t
      {SIGTERM, SI_USER, kTool, true},  // sent to itself
      {SIGRTMIN + 1, SI_QUEUE, kOther, true},
      {SIGSEGV, SEGV_MAPERR, 0, false},  // a fault of the tool's own
      {SIGBUS, BUS_ADRERR, 0, false},    // a bus error of the tool's own
      {SIGFPE, FPE_INTDIV, 0, false},
      {SIGABRT, SI_TKILL, kTool, false},  // abort()
      {SIGSEGV, SI_USER, kOther, true},   // kill -SEGV
      {SIGBUS, SI_TKILL, kOther, true},
      {SIGABRT, SI_QUEUE, kOther, true},
      {SIGCHLD, SI_USER, kOther, false},  // ignored by default
      {SIGWINCH, SI_KERNEL, 0, false},
      {SIGXFSZ, SI_KERNEL, 0, false},     // the file-size fault
      {SIGPIPE, SI_USER, kOther, false},  // a closed console
      {SIGKILL, SI_USER, kOther, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StopsTheRun(c.signal, c.code, c.sender, kTool), c.stops)
        << "signal " << c.signal << ", code " << c.code;
  }
}

// A stop signal is named on standard error as kill -l names it, the real-time
// ones by their offset, with the C library's description.
TEST(SignalNameTest, NamesAsKillDoes) {
  struct Case {
    int signal;
    std::string name;
    std::string description;
  } const cases[] = {
      {SIGINT, "SIGINT", "Interrupt"},
      {SIGSYS, "SIGSYS", "Bad system call"},
      {SIGRTMIN, "SIGRTMIN+0", "Real-time signal"},
      {SIGRTMIN + 9, "SIGRTMIN+9", "Real-time signal"},
      {SIGRTMIN + 10, "SIGRTMIN+10", "Real-time signal"},
      {SIGRTMAX, "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN),
       "Real-time signal"},
  };
  for (const Case& c : cases) {
    char buffer[kSignalNameBytes];
    EXPECT_EQ(SignalName(c.signal, buffer), c.name) << "signal " << c.signal;
    EXPECT_EQ(SignalDescription(c.signal), c.description)
        << "signal " << c.signal;
  }
}

// A stop signal ends a write that waits (to a pipe nobody reads) at once:
// WriteFully says the run stopped, with part of the text written.  In a
// child process, so that the signal stays pending there only.
TEST(StopSignalWaitTest, WriteThatWaitsEndsAtOnce) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CatchStopSignals();
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(2);
    ::alarm(1);  // SIGALRM, while the write waits
    const std::string text(size_t{1} << 20, 'x');  // more than a pipe takes
    const std::string_view piece = text;
    WriteProgress progress;
    const Status status = WriteFully(fds[1], {&piece, 1}, &progress);
    ::_exit(status.stopped() && progress.Written < text.size() ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 100 && (done = ::waitpid(child, &status, WNOHANG)) == 0;
       ++i) {
    ::usleep(50'000);
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_EQ(done, child) << "the write went on waiting";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zuduvora::platform
