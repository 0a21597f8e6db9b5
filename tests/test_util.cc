/*
 * Supplies tests with input that can fail on demand, captured console output, scratch directories
 * and the texts they expect from the tool. RunTool hands a temporary file to StartTool, which
 * forks and executes the binary, then waits and reads the file back. CaptureStdout uses the same
 * kind of file, but puts it under standard output within the test process itself, so whatever else
 * writes there meanwhile is captured too.
 */
#include "test_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/fault.h"

extern char** environ;

namespace zuduvora::test {

size_t StringSource::Read(char* buffer, size_t capacity) {
  // Counting comes before the comparison, so the first read is number 1 and the default fail_at_
  // of 0 matches none. A failed read consumes no data, and the next one goes on from the same
  // position.
  if (++reads_ == fail_at_) {
    platform::RaiseFault(platform::FaultKind::kInOutError);
  }
  // With 10 bytes, a chunk of 4 and a capacity of 8, the reads return 4, 4, 2 and then 0.
  size_t n = std::min({capacity, chunk_, data_.size() - pos_});
  data_.copy(buffer, n, pos_);
  pos_ += n;
  return n;
}

// Redirects the descriptor, not the stdio stream, so direct writes are caught as well. A body that
// prints through stdio must flush before it returns.
std::string CaptureStdout(const std::function<void()>& body) {
  std::FILE* tmp = std::tmpfile();
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(tmp), STDOUT_FILENO);
  try {
    body();
  } catch (...) {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Standard output is already restored at this point, so the exception leaves with later output
    // going to its usual place.
    std::fclose(tmp);
    throw;
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  // Both descriptors share one file offset, which the writes left at the end.
  std::rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

ScopedTempDir::ScopedTempDir() {
  std::string templ =
      (std::filesystem::temp_directory_path() / "zuduvora-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = templ;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // Tests may have taken rights away; give them back so removal works.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

int StartTool(const std::vector<std::string>& args, const RunOptions& options,
              std::FILE* out) {
  // Everything the child needs is prepared before fork: it only calls
  // async-signal-safe functions.
  std::string program = ZUDUVORA_BINARY;
  std::vector<std::string> strings = args;
  // The pointers refer to strings that no longer change, and the closing null is how execve finds
  // the end of the list.
  std::vector<char*> argv = {program.data()};
  for (std::string& arg : strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = options.env;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int out_fd = ::fileno(out);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.address_space != 0) {
      struct rlimit limit = {options.address_space, options.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only if execve fails; _exit keeps the child from running the test's exit handlers or
    // flushing its copied buffers.
    _exit(127);
  }
  return pid;
}

int WaitTool(int pid) {
  int wstatus = 0;
  // A signal caught during the wait interrupts it without reaping the child, so the call is
  // repeated.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

ToolResult RunTool(const std::vector<std::string>& args,
                   const RunOptions& options) {
  std::FILE* out = std::tmpfile();
  ToolResult result;
  // Waiting before reading works because the output goes to a file; a pipe could fill up and block
  // the tool forever.
  result.status = WaitTool(StartTool(args, options, out));
  std::rewind(out);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), out)) > 0) {
    result.out.append(buf, n);
  }
  std::fclose(out);
  return result;
}

// The literal is split after \x84 because a hex escape takes in every hex digit that follows, and
// c is one. \x81 needs no split, as h is not.
const std::string kHeader =
    "Datum/Zeit,Abgehender Ruf,Fremde Rufnummer,MSN,Bytes empfangen,"
    "Bytes gesendet,Geb\x81hrenimpulse,Disconnect Info,Disconnect-B3 Info,"
    "LEDs Statuszeile,Disconnect-Reason,Gespr\x84" "chsdauer (s),Protokoll,"
    "BPS-Rate,Hi-Byte von S87,Lo-Byte von S87,Kosten lt. S71/S72";

// The count is passed as text, so a test can also expect the echo of an argument that is not a
// number.
std::string Preamble(std::string_view input, std::string_view output,
                     std::string_view count) {
  std::string text = "MORV-Kosten-Auswertung Version 0.2\r\n\r\n";
  text += "Der Programmaufruf:\r\n";
  text += "  Input:       " + std::string(input) + "\r\n";
  text += "  Output:      " + std::string(output) + "\r\n";
  text += "  Anzahl MSNs: " + std::string(count) + "\r\n\r\n";
  return text;
}

std::string HelpText() {
  // The adjacent pieces join into one string, so each line carries its own CR LF and a bare CR LF
  // makes an empty line.
  return "\r\n"
         "MORV-Kosten-Auswertung Version 0.2 ben\x94tigt drei "
         "Kommandozeilenparameter:\r\n"
         " <Input> <Output> <Anzahl MSNs>\r\n"
         "\r\n"
         "  Input:       MORV-Logdatei (logfile?)\r\n"
         "  Output:      Pfad, wohin die Dateien geschrieben werden sollen\r\n"
         "  Anzahl MSNs: Anzahl der auszuwertenden MSNs, max. 10\r\n"
         "\r\n"
         "Hier ein Beispiel:\r\n"
         "\r\n"
         "ZUDUVORA g:\\morv\\logfile g:\\bt\\log\\ 3\r\n";
}

}  // namespace zuduvora::test
