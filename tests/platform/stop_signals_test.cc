#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "run_tool.h"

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
      {32, SI_USER, kOther, true},  // kept by the C library for its threads
      {33, SI_QUEUE, kOther, true},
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
      {32, "SIG32", "Real-time signal"},
      {33, "SIG33", "Real-time signal"},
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
// WriteFully says the run stopped, with part of the text written.  Also the
// two the C library keeps for its threads, 32 and 33.  In a child process,
// so that the signal stays pending there only.
TEST(StopSignalWaitTest, WriteThatWaitsEndsAtOnce) {
  for (const int signal : {SIGALRM, 32, 33}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      zuduvora::test::ResetSignalsToDefault();
      CatchStopSignals();
      int fds[2];
      if (::pipe(fds) != 0) ::_exit(2);
      (void)!::write(ready[1], "r", 1);
      const std::string text(size_t{1} << 20, 'x');  // more than a pipe takes
      const std::string_view piece = text;
      WriteProgress progress;
      const Status status = WriteFully(fds[1], {&piece, 1}, &progress);
      ::_exit(status.stopped() && progress.Written < text.size() &&
                      PendingStopSignal() == signal
                  ? 0
                  : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::usleep(100'000);  // while the write waits
    ASSERT_EQ(::kill(child, signal), 0);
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
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The C library handles 32 and 33 itself only in a program that cancels a
// thread or changes its user while threads run: the tool and its C++
// library call none of those functions.
TEST(StopSignalWaitTest, CLibraryNeverTakesItsOwnSignals) {
  const std::string binary = ZUDUVORA_BINARY;
  const std::string command =
      "nm -D --undefined-only " + binary +
      " $(ldd " + binary + " | grep -oE '/[^ ]*lib(stdc\\+\\+|gcc_s)[^ ]*')" +
      " 2>&1";
  FILE* const nm = ::popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::string symbols;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), nm)) > 0;) {
    symbols.append(buffer, n);
  }
  ASSERT_EQ(::pclose(nm), 0) << symbols;
  EXPECT_NE(symbols.find(" U write"), std::string::npos) << symbols;
  EXPECT_NE(symbols.find("libstdc++"), std::string::npos) << symbols;
  for (const char* name :
       {"pthread_cancel", "setuid", "setgid", "seteuid", "setegid", "setreuid",
        "setregid", "setresuid", "setresgid", "setgroups", "initgroups"}) {
    EXPECT_EQ(symbols.find(std::string(" U ") + name + "@"), std::string::npos)
        << name;
  }
}

}  // namespace
}  // namespace zuduvora::platform
