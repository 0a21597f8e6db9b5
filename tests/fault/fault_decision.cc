#include "fault/fault_decision.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fault/fault_system.h"

namespace zuduvora::fault {
namespace {

std::atomic<long> g_calls{0};
std::atomic<long> g_allocations{0};
std::atomic<bool> g_console_started{false};
char* g_count_text = nullptr;  // "<20 digits> <20 digits>" in the count file
int g_trace_fd = -1;
long g_nth = -1;
Kind g_kind = Kind::kNone;
int g_errno = 0;
char g_then[32] = "";       // the call to fail after the N-th one, or ""
char g_cut[4096] = "";       // the file shrink cuts at any call, or ""
bool g_then_armed = false;  // the N-th call has misbehaved, g_then is next
bool g_disk_full = false;
bool g_large_files_kept = false;  // powerloss-large
int g_signal = 0;                 // for kill
char g_append[4096] = "";         // for kill, or ""
char g_with[4096] = "";           // for replace and relink, or ""
int g_relinks = 0;                // links relink has put back
// Set while the library allocates for itself, so that it counts nothing.
thread_local bool t_own_work = false;
// The tool calls from several threads.  The decision's and the durability
// model's state is kept under g_state_mutex, held with the stop signals
// blocked: a handler that jumps out of a call would leave it locked.
std::mutex g_state_mutex;

}  // namespace

StateLock::StateLock() : own_(t_own_work) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &mask_);
  g_state_mutex.lock();
  t_own_work = true;
}

StateLock::~StateLock() {
  const int saved = errno;
  t_own_work = own_;
  g_state_mutex.unlock();
  pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  errno = saved;
}

// The durability model, kept only under powerloss.
DurabilityModel& Model() {
  static DurabilityModel* model = new DurabilityModel;  // outlives every exit
  return *model;
}

bool Tracking() { return g_kind == Kind::kPowerLoss; }

// Decimal digits of `value` into `out[0..width)`, zero-padded; no library
// call, as this runs inside malloc.
void FormatDecimal(long value, char* out, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Racing stores from several threads may leave an older count for a moment;
// what the tests read is the last store, made after the tool's threads have
// ended, by its last call.
void StoreCounts() {
  if (g_count_text == nullptr) return;
  FormatDecimal(g_calls.load(), g_count_text, 20);
  FormatDecimal(g_allocations.load(), g_count_text + 21, 20);
}

void MapCountFile() {
  const char* file = getenv("ZUDUVORA_FI_COUNT_FILE");
  if (file == nullptr) return;
  constexpr size_t kBytes = 42;
  int fd = Sys().open(file, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (Sys().ftruncate(fd, kBytes) == 0) {
    void* map =
        Sys().mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      g_count_text = static_cast<char*>(map);
      memset(g_count_text, ' ', kBytes);
      g_count_text[kBytes - 1] = '\n';
      StoreCounts();
    }
  }
  Sys().close(fd);
}

[[noreturn]] void KillSelf() {
  for (;;) ::kill(::getpid(), SIGKILL);
}

// ---------------------------------------------------------------------------

__attribute__((constructor)) void Init() {
  (void)Sys();
  MapCountFile();
  if (const char* trace = getenv("ZUDUVORA_FI_TRACE_FILE")) {
    g_trace_fd = Sys().open(
        trace, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  }
  const char* nth = getenv("ZUDUVORA_FI_NTH");
  const char* kind = getenv("ZUDUVORA_FI_KIND");
  if (nth == nullptr || kind == nullptr) return;
  g_nth = atol(nth);
  struct {
    const char* name;
    Kind kind;
    int error;
  } const kinds[] = {
      {"eio", Kind::kErrno, EIO},
      {"enospc", Kind::kErrno, ENOSPC},
      {"eacces", Kind::kErrno, EACCES},
      {"enoent", Kind::kErrno, ENOENT},
      {"einval", Kind::kErrno, EINVAL},
      {"enolck", Kind::kErrno, ENOLCK},
      {"enomem", Kind::kErrno, ENOMEM},
      {"short", Kind::kShort, 0},
      {"eintr", Kind::kEintr, EINTR},
      {"full", Kind::kFull, ENOSPC},
      {"crash", Kind::kCrash, 0},
      {"powerloss", Kind::kPowerLoss, 0},
      {"powerloss-large", Kind::kPowerLoss, 0},
      {"nomem", Kind::kNoMemory, ENOMEM},
      {"sigterm", Kind::kSignal, 0},
      {"kill", Kind::kSentSignal, 0},
      {"segv", Kind::kSegv, 0},
      {"shrink", Kind::kShrink, 0},
      {"grow", Kind::kGrow, 0},
      {"shrink-tail", Kind::kShrinkTail, 0},
      {"rewrite", Kind::kRewrite, 0},
      {"replace", Kind::kReplace, 0},
      {"replace-eio", Kind::kReplace, EIO},
      {"relink", Kind::kRelink, 0},
  };
  for (const auto& k : kinds) {
    if (strcmp(kind, k.name) == 0) {
      g_kind = k.kind;
      g_errno = k.error;
    }
  }
  g_large_files_kept = strcmp(kind, "powerloss-large") == 0;
  if (const char* then = getenv("ZUDUVORA_FI_THEN")) {
    snprintf(g_then, sizeof(g_then), "%s", then);
  }
  if (const char* signal = getenv("ZUDUVORA_FI_SIGNAL")) {
    g_signal = atoi(signal);
  }
  if (const char* append = getenv("ZUDUVORA_FI_APPEND")) {
    snprintf(g_append, sizeof(g_append), "%s", append);
  }
  if (const char* cut = getenv("ZUDUVORA_FI_CUT")) {
    snprintf(g_cut, sizeof(g_cut), "%s", cut);
  }
  if (const char* with = getenv("ZUDUVORA_FI_WITH")) {
    snprintf(g_with, sizeof(g_with), "%s", with);
  }
}

void Trace(const char* name, Target target) {
  if (g_trace_fd < 0) return;
  t_own_work = true;
  std::string line = name;
  line += ' ';
  if (target.path == nullptr) {
    line += FdPath(target.fd);
  } else {
    if (target.fd != AT_FDCWD && target.path[0] != '/') {
      line += FdPath(target.fd) + "/";
    }
    line += target.path;
  }
  line += '\n';
  Sys().write(g_trace_fd, line.data(), line.size());
  line = std::string();
  t_own_work = false;
}

// A coverage build's counter files, which the tool writes as it ends: they
// are no part of the job and pass untouched.  Allocates nothing.
bool IsCoverageFile(Target target) {
  constexpr char kSuffix[] = ".gcda";
  char path[PATH_MAX];
  const char* name = target.path;
  if (name == nullptr) {
    if (target.fd <= 2) return false;
    char link[32];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", target.fd);
    ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    name = path;
  }
  const size_t size = strlen(name);
  return size >= sizeof(kSuffix) - 1 &&
         strcmp(name + size - (sizeof(kSuffix) - 1), kSuffix) == 0;
}

Kind DecideLocked(const char* name, Target target, Call call, long n);

// Has a child process send `signal` to this one, after appending a line to
// g_append if set, and waits until it has: the signal is then pending, or
// handled already.
void SendFromAnotherProcess(int signal) {
  const int saved = errno;
  const pid_t tool = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    if (g_append[0] != '\0') {
      static constexpr char kLine[] = "another program\r\n";
      const int fd = Sys().open(g_append, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
      if (fd < 0 || Sys().write(fd, kLine, sizeof(kLine) - 1) < 0) _exit(1);
    }
    _exit(::kill(tool, signal) == 0 ? 0 : 1);
  }
  if (child > 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  errno = saved;
}

// A write to a page that may only be read: the kernel's SIGSEGV, as a fault
// of the tool's own would bring.
void Fault() {
  void* page =
      Sys().mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
}

// What the current call should do; ends the process for crash, powerloss
// and segv, and raises or sends the signal of sigterm and kill.  Returns
// kErrno with errno set for a failure of the call.
Kind Decide(const char* name, Target target, Call call) {
  if (IsCoverageFile(target)) return Kind::kNone;
  const long n = ++g_calls;
  StoreCounts();
  Trace(name, target);
  const Kind kind = DecideLocked(name, target, call, n);
  if (kind == Kind::kSignal) {
    // To the process, as kill(1) sends it, not to this thread.
    ::kill(::getpid(), SIGTERM);
    return Kind::kNone;
  }
  if (kind == Kind::kSentSignal) {
    SendFromAnotherProcess(g_signal);
    return Kind::kNone;
  }
  if (kind == Kind::kSegv) Fault();
  return kind;
}

// The part of Decide that reads and changes the shared state; kSignal,
// kSentSignal and kSegv ask the caller to act once the state is unlocked.
Kind DecideLocked(const char* name, Target target, Call call, long n) {
  StateLock lock;
  if (g_then_armed && strcmp(name, g_then) == 0) {
    g_then_armed = false;
    errno = EPERM;
    return Kind::kErrno;
  }
  if (g_disk_full && call == Call::kFileWrite) {
    errno = ENOSPC;
    return Kind::kErrno;
  }
  if (n != g_nth) return Kind::kNone;
  Kind kind = g_kind;
  switch (kind) {
    case Kind::kNone:
    case Kind::kNoMemory:
      return Kind::kNone;
    case Kind::kSignal:
    case Kind::kSegv:
    case Kind::kSentSignal:
      break;  // Decide acts on these once the state is unlocked
    case Kind::kShrink: {
      struct stat st;
      if (g_cut[0] != '\0') {
        if (::stat(g_cut, &st) == 0) ::truncate(g_cut, st.st_size / 2);
      } else if ((call == Call::kTransfer || call == Call::kMap) &&
                 target.path == nullptr && Sys().fstat(target.fd, &st) == 0 &&
                 S_ISREG(st.st_mode)) {
        ::truncate(FdPath(target.fd).c_str(), st.st_size / 2);
      }
      return Kind::kNone;
    }
    case Kind::kGrow: {
      struct stat st;
      if (g_cut[0] == '\0' || ::stat(g_cut, &st) != 0) return Kind::kNone;
      std::string head(static_cast<size_t>(st.st_size / 4), '\0');
      const int fd = Sys().open(g_cut, O_RDWR | O_APPEND | O_CLOEXEC, 0);
      if (fd < 0) return Kind::kNone;
      const ssize_t n = Sys().pread(fd, head.data(), head.size(), 0);
      head.resize(n > 0 ? static_cast<size_t>(n) : 0);
      head.resize(head.rfind('\n') + 1);  // whole lines only
      (void)!Sys().write(fd, head.data(), head.size());
      Sys().close(fd);
      return Kind::kNone;
    }
    case Kind::kShrinkTail: {
      const int fd =
          g_cut[0] == '\0' ? -1 : Sys().open(g_cut, O_RDWR | O_CLOEXEC, 0);
      if (fd < 0) return Kind::kNone;
      struct stat st;
      char tail[512];
      if (Sys().fstat(fd, &st) == 0 && st.st_size > 0) {
        const off_t from = std::max<off_t>(0, st.st_size - off_t{sizeof(tail)});
        const ssize_t n = Sys().pread(fd, tail, sizeof(tail), from);
        // The last line ends before the line end the file ends in, if any,
        // and begins after the line end before it.
        ssize_t start = std::max<ssize_t>(n, 0);
        while (start > 0 && (tail[start - 1] == '\n' || tail[start - 1] == '\r')) {
          --start;
        }
        while (start > 0 && tail[start - 1] != '\n' && tail[start - 1] != '\r') {
          --start;
        }
        (void)Sys().ftruncate(fd, from + start);
      }
      Sys().close(fd);
      return Kind::kNone;
    }
    case Kind::kRewrite: {
      const int fd =
          g_cut[0] == '\0' ? -1 : Sys().open(g_cut, O_RDWR | O_CLOEXEC, 0);
      if (fd < 0) return Kind::kNone;
      struct stat st;
      if (Sys().fstat(fd, &st) == 0) {
        std::string bytes(static_cast<size_t>(st.st_size), '\0');
        const ssize_t n = Sys().pread(fd, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        for (char& c : bytes) {
          if (c >= '0' && c <= '9') c = c == '9' ? '0' : static_cast<char>(c + 1);
        }
        if (Sys().ftruncate(fd, 0) == 0) {
          (void)!Sys().pwrite(fd, bytes.data(), bytes.size(), 0);
        }
      }
      Sys().close(fd);
      return Kind::kNone;
    }
    case Kind::kReplace:
      // A replace that cannot be done would test nothing: it ends the
      // process at once, so that the test fails.
      if (g_cut[0] == '\0' || g_with[0] == '\0' ||
          Sys().rename(g_with, g_cut) != 0) {
        abort();
      }
      if (g_errno == 0) {
        kind = Kind::kNone;
        break;
      }
      errno = g_errno;
      kind = Kind::kErrno;
      break;
    case Kind::kRelink:
      return Kind::kNone;  // acts in AfterRemoval
    case Kind::kCrash:
      KillSelf();
    case Kind::kPowerLoss:
      Model().LosePower(g_large_files_kept);
      KillSelf();
    case Kind::kShort:
      if (call == Call::kPlain || call == Call::kBlocking ||
          call == Call::kMap) {
        return Kind::kNone;
      }
      break;
    case Kind::kFull:
      if (call != Call::kFileWrite) return Kind::kNone;
      g_disk_full = true;
      kind = Kind::kShort;
      break;
    case Kind::kErrno:
      if (call == Call::kConsole) return Kind::kNone;
      errno = g_errno;
      break;
    case Kind::kEintr:
      if (call == Call::kPlain || call == Call::kMap) return Kind::kNone;
      errno = EINTR;
      kind = Kind::kErrno;
      break;
  }
  g_then_armed = g_then[0] != '\0';
  return kind;
}

void AfterRemoval() {
  constexpr int kMostRelinks = 32;
  StateLock lock;
  if (g_kind != Kind::kRelink || g_calls.load() < g_nth ||
      g_relinks >= kMostRelinks || g_cut[0] == '\0') {
    return;
  }
  struct stat st;
  if (::lstat(g_cut, &st) != 0 && errno == ENOENT &&
      ::symlink(g_with, g_cut) == 0) {
    ++g_relinks;
  }
}

// True when this allocation is to fail.
bool FailAllocation() {
  if (!g_console_started || t_own_work) return false;
  const long n = ++g_allocations;
  StoreCounts();
  if (g_kind != Kind::kNoMemory || n != g_nth) return false;
  errno = ENOMEM;
  return true;
}

Call WriteCall(int fd) {
  if (fd == 1) g_console_started = true;
  return fd == 1 || fd == 2 ? Call::kConsole : Call::kFileWrite;
}

}  // namespace zuduvora::fault
