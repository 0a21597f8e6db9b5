// Running the built zuduvora from a test: the one way tests start it.

#ifndef ZUDUVORA_TESTS_RUN_TOOL_H_
#define ZUDUVORA_TESTS_RUN_TOOL_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuduvora::test {

struct ToolResult {
  int status = -1;  // exit status, or 128 + n when signal n ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// A run of the tool, as RunOptions::meanwhile sees it.
struct Running {
  int pid;
  // Waits until the tool's standard error, on a pseudo-terminal, has shown
  // `text`; false when the tool closed it first, or never shows it (given
  // up after a minute).
  std::function<bool(std::string_view text)> error_shows;
};

struct RunOptions {
  std::string cwd;               // the current directory when empty
  std::vector<std::string> env;  // added to the environment, "NAME=value"
  size_t address_space = 0;      // RLIMIT_AS in bytes, 0 for none
  size_t file_size = 0;          // RLIMIT_FSIZE in bytes, 0 for none
  size_t stack = 0;              // RLIMIT_STACK in bytes, 0 for none
  std::vector<int> ignored_signals;  // ignored when the tool starts
  // Runs the tool as this user (and group of the same number) when set.
  int uid = -1;
  // The binary to run, when not the built one (a copy another user may run).
  std::string program;
  // Runs the tool on one processor core only, so that it reads and writes
  // on one thread and its calls come in the same order every time.
  bool one_core = false;
  // RunTool kills a run that takes longer (status -2); 0 for no limit.
  int timeout_ms = 0;
  // RunTool feeds these bytes to standard input through a pipe when set.
  std::optional<std::string> standard_input;
  // StartTool's standard input, /dev/null when -1.
  int input_fd = -1;
  // RunTool puts standard output or standard error on a pseudo-terminal,
  // raw so that the bytes pass unchanged, instead of a file.
  bool terminal_out = false;
  bool terminal_err = false;
  // LC_ALL of the run, with every other LC_ and LANG variable left out, when
  // set.
  std::string locale;
  // RunTool calls this in the test's thread while the tool runs.
  std::function<void(const Running& run)> meanwhile;
};

// Gives every signal its default action and unblocks it, in a child about
// to become the tool: 32 and 33 too, through the system call, since the C
// library will not touch them and make, for one, starts its commands with
// those two ignored.
void ResetSignalsToDefault();

// Runs the built zuduvora with `args`, standard input from /dev/null unless
// options.standard_input is given.  Standard error is collected, and passed
// on to the test's own as well.  This is the one way tests run the tool.
ToolResult RunTool(const std::vector<std::string>& args,
                   const RunOptions& options = {});

// Starts zuduvora like RunTool and returns its process id; WaitTool collects
// it and returns its status as RunTool does.  Every signal but those ignored
// starts at its default action.  Standard error goes to `err` when given,
// else to the test's own.
int StartTool(const std::vector<std::string>& args, const RunOptions& options,
              std::FILE* out, std::FILE* err = nullptr);
int WaitTool(int pid);

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_RUN_TOOL_H_
