#include "test_util.h"

#include <fcntl.h>
#include <spawn.h>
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
  if (++reads_ == fail_at_) {
    platform::RaiseFault(platform::FaultKind::kInOutError);
  }
  size_t n = std::min({capacity, chunk_, data_.size() - pos_});
  data_.copy(buffer, n, pos_);
  pos_ += n;
  return n;
}

std::string CaptureStdout(const std::function<void()>& body) {
  std::FILE* tmp = std::tmpfile();
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(tmp), STDOUT_FILENO);
  try {
    body();
  } catch (...) {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(tmp);
    throw;
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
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

ToolResult RunTool(const std::vector<std::string>& args,
                   const std::string& cwd) {
  std::FILE* out = std::tmpfile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ::fileno(out), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<char*> argv;
  std::string program = ZUDUVORA_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid;
  ToolResult result;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                  environ) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  posix_spawn_file_actions_destroy(&actions);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  std::rewind(out);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), out)) > 0) {
    result.out.append(buf, n);
  }
  std::fclose(out);
  return result;
}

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
