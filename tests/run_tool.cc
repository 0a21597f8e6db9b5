/*
 * Starts the tool as a child process under the limits, user, environment and streams a test asks
 * for, and gathers its output and status. StartToolOn does the fork and exec for both StartTool
 * and RunTool, and WaitTool reaps the child. RunTool gives each output a Stream, whose calls have
 * an order: child_fd for the child, StartReading once it is forked, Finish after it is reaped. The
 * threads that read terminals and feed standard input are joined before the result is returned.
 */
#include "run_tool.h"

#include <sched.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace zuduvora::test {

namespace {

int StartToolOn(const std::vector<std::string>& args, const RunOptions& options,
                int out_fd, int err_fd) {
  // Everything the child needs is prepared before fork: it only calls
  // async-signal-safe functions.
  std::string program =
      options.program.empty() ? ZUDUVORA_BINARY : options.program;
  // A copy, because execve takes pointers to non-const char. argv points into it, so it must not
  // change once they are taken.
  std::vector<std::string> strings = args;
  std::vector<char*> argv = {program.data()};
  for (std::string& arg : strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = options.env;
  if (!options.locale.empty()) env_strings.push_back("LC_ALL=" + options.locale);
  // Inherited variables come after options.env, since getenv returns the first match, so a test's
  // value wins over an inherited one.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var = *e;
    if (options.locale.empty() ||
        (!var.starts_with("LC_") && !var.starts_with("LANG"))) {
      env_strings.emplace_back(var);
    }
  }
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // dup2 clears close-on-exec on the copy, so a pipe end made with O_CLOEXEC still reaches the
    // tool as its standard input.
    int in = options.input_fd >= 0 ? options.input_fd
                                   : ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.uid >= 0) {
      // The groups go first and the user last: once the user id is given up, the process may no
      // longer change its groups.
      const auto id = static_cast<uid_t>(options.uid);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
          ::setresuid(id, id, id) != 0) {
        _exit(126);
      }
    }
    if (options.one_core) {
      cpu_set_t cores;
      CPU_ZERO(&cores);
      // The lowest core the test itself may use, not simply core 0: where cores 4 to 7 are
      // allowed, the tool is pinned to 4.
      if (::sched_getaffinity(0, sizeof(cores), &cores) == 0) {
        int first = 0;
        while (!CPU_ISSET(first, &cores)) ++first;
        CPU_ZERO(&cores);
        CPU_SET(first, &cores);
        ::sched_setaffinity(0, sizeof(cores), &cores);
      }
    }
    if (options.address_space != 0) {
      struct rlimit limit = {options.address_space, options.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size != 0) {
      struct rlimit limit = {options.file_size, options.file_size};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.stack != 0) {
      struct rlimit limit = {options.stack, options.stack};
      ::setrlimit(RLIMIT_STACK, &limit);
    }
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Before the loop, which it would otherwise undo; an ignored signal stays ignored across
    // execve.
    ResetSignalsToDefault();
    for (int signal : options.ignored_signals) ::signal(signal, SIG_IGN);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit leaves alone the stdio buffers copied from the test,
    // which exit would write a second time.
    _exit(127);
  }
  return pid;
}

// Where one of the tool's streams goes, a file or a pseudo-terminal, and
// what arrived there.
class Stream {
 public:
  explicit Stream(bool terminal) {
    if (terminal) {
      // Raw mode turns off output processing, which would show "\n" as "\r\n".
      struct termios raw = {};
      ::cfmakeraw(&raw);
      if (::openpty(&reader_, &child_, nullptr, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty");
      }
    } else {
      file_ = std::tmpfile();
      child_ = ::fileno(file_);
    }
  }
  ~Stream() {
    if (collector_.joinable()) collector_.join();
    if (file_ != nullptr) std::fclose(file_);
    if (reader_ >= 0) ::close(reader_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  int child_fd() const { return child_; }

  // Once the tool runs: the test keeps only its own end of a terminal.
  void StartReading() {
    // A file is read in Finish. A terminal has to be drained while the tool runs, or a full buffer
    // would block its writes; and while the test held child_ open too, the read would never end.
    if (reader_ < 0) return;
    ::close(child_);
    collector_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      // The terminal reports EIO once the tool has closed its end.
      while ((n = ::read(reader_, buf, sizeof(buf))) > 0 ||
             (n < 0 && errno == EINTR)) {
        if (n > 0) {
          const std::lock_guard<std::mutex> lock(mutex_);
          bytes_.append(buf, static_cast<size_t>(n));
          arrived_.notify_all();
        }
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      arrived_.notify_all();
    });
  }

  // Waits until a terminal has shown `text`; false when the tool closed it
  // first, or when this is no terminal.  A tool that never shows it, and
  // waits on, is given up after a minute: nothing else takes that long.
  bool Shows(std::string_view text) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (reader_ < 0) return false;
    // The whole of bytes_ is searched each time, so text split between two reads is found, and so
    // is text shown before the call.
    arrived_.wait_for(lock, std::chrono::minutes(1), [&] {
      return closed_ || bytes_.find(text) != std::string::npos;
    });
    return bytes_.find(text) != std::string::npos;
  }

  std::string Finish() {
    if (collector_.joinable()) collector_.join();
    if (file_ != nullptr) {
      // The tool wrote through the same open file, so the offset it shares with file_ stands
      // behind the output.
      std::rewind(file_);
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof(buf), file_)) > 0) {
        bytes_.append(buf, n);
      }
    }
    return bytes_;
  }

 private:
  std::FILE* file_ = nullptr;
  int reader_ = -1;
  int child_ = -1;
  std::thread collector_;
  std::mutex mutex_;  // guards bytes_ and closed_ while the collector runs
  std::condition_variable arrived_;
  std::string bytes_;
  bool closed_ = false;
};

}  // namespace

int StartTool(const std::vector<std::string>& args, const RunOptions& options,
              std::FILE* out, std::FILE* err) {
  return StartToolOn(args, options, ::fileno(out),
                     err != nullptr ? ::fileno(err) : -1);
}

int WaitTool(int pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

void ResetSignalsToDefault() {
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  const char default_action[64] = {};
  for (const int signal : {32, 33}) {
    ::syscall(SYS_rt_sigaction, signal, default_action, nullptr, 8);
  }
  const uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
}

ToolResult RunTool(const std::vector<std::string>& args,
                   const RunOptions& options) {
  Stream out(options.terminal_out);
  Stream err(options.terminal_err);
  ToolResult result;
  RunOptions started = options;
  int pipe_fds[2] = {-1, -1};
  if (options.standard_input) {
    // Close-on-exec keeps the write end out of the tool, which would otherwise hold its own input
    // open and never see its end.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    started.input_fd = pipe_fds[0];
  }
  const int pid = StartToolOn(args, started, out.child_fd(), err.child_fd());
  out.StartReading();
  err.StartReading();
  std::thread feeder;
  if (options.standard_input) {
    ::close(pipe_fds[0]);
    // On a thread of its own, since input larger than the pipe holds would block the test until
    // the tool read it.
    feeder = std::thread([&] {
      // A tool that stops reading makes the write fail, not the test end.
      sigset_t pipe_signal;
      ::sigemptyset(&pipe_signal);
      ::sigaddset(&pipe_signal, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      const std::string& bytes = *options.standard_input;
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            ::write(pipe_fds[1], bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the tool stopped reading
        done += static_cast<size_t>(n);
      }
      ::close(pipe_fds[1]);
    });
  }
  if (options.meanwhile) {
    options.meanwhile(
        {pid, [&](std::string_view text) { return err.Shows(text); }});
  }
  bool killed = false;
  // The time counts from here, after meanwhile has returned.
  if (options.timeout_ms > 0) {
    // Readable once the tool has ended.
    const int tool = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (tool < 0) throw std::runtime_error("pidfd_open");
    pollfd ended = {tool, POLLIN, 0};
    int n;
    while ((n = ::poll(&ended, 1, options.timeout_ms)) < 0 && errno == EINTR) {
    }
    ::close(tool);
    // The child is not reaped yet, so pid cannot have passed to another process.
    if (n == 0) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  // Reaped before the feeder is joined: with the tool gone its read end is closed, and a write
  // still blocked on a full pipe fails.
  result.status = WaitTool(pid);
  if (feeder.joinable()) feeder.join();
  if (killed) result.status = -2;
  result.out = out.Finish();
  result.err = err.Finish();
  // What the tool said there, the sanitizers' reports included, stays in
  // the test's log.
  std::fwrite(result.err.data(), 1, result.err.size(), stderr);
  return result;
}

}  // namespace zuduvora::test
