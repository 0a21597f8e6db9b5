// Helpers shared by the tests: an in-memory byte source, console capture,
// temporary directories, file contents and running the built binary.

#ifndef ZUDUVORA_TESTS_TEST_UTIL_H_
#define ZUDUVORA_TESTS_TEST_UTIL_H_

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace zuduvora::test {

// Hands out `data` in pieces of at most `chunk` bytes.  After ForceError(n)
// the n-th read (1-based) raises the input/output fault.
class StringSource : public platform::ByteSource {
 public:
  StringSource(std::string data, size_t chunk)
      : data_(std::move(data)), chunk_(chunk) {}
  void ForceError(int nth_read) { fail_at_ = nth_read; }
  size_t Read(char* buffer, size_t capacity) override;

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
  int reads_ = 0;
  int fail_at_ = 0;
};

// What `body` wrote to standard output.
std::string CaptureStdout(const std::function<void()>& body);

// A fresh directory, removed with its contents at the end of the scope.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const {
    return path_ + "/" + std::string(name);
  }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);
bool FileExists(const std::string& path);

struct ToolResult {
  int status = -1;  // exit status, or 128 + n when signal n ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  std::string cwd;               // the current directory when empty
  std::vector<std::string> env;  // added to the environment, "NAME=value"
  size_t address_space = 0;      // RLIMIT_AS in bytes, 0 for none
  size_t file_size = 0;          // RLIMIT_FSIZE in bytes, 0 for none
  std::vector<int> ignored_signals;  // ignored when the tool starts
  // Runs the tool as this user (and group of the same number) when set.
  int uid = -1;
  // The binary to run, when not the built one (a copy another user may run).
  std::string program;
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
  std::function<void()> meanwhile;
};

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

// The heading row of a report block, as the tests expect it.
extern const std::string kHeader;

// A call line of the log on MSN field `msn` with charge units `units`.
std::string Call(std::string_view msn, std::string_view units,
                 std::string_view direction = "OUT");

// The totals row of a report, without its line end.
std::string TotalsRow(long total);

// A report block, CR LF after every row: the heading, `calls`, the empty row
// and the totals row of `total`.
std::string Block(const std::vector<std::string>& calls, long total);

// A log of `count` outgoing calls, call i on MSN i % 10, with an incoming
// call after every third; `reports`, when given, receives each of the ten
// MSNs' expected block.
std::string MakeLog(long count, std::vector<std::string>* reports);

// The console lines the tool prints before the phases: title, echo block.
std::string Preamble(std::string_view input, std::string_view output,
                     std::string_view count);
// The help text, line by line with CR LF.
std::string HelpText();

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_TEST_UTIL_H_
