#include "held_lock.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zuduvora::test {
namespace {

// The write end of the FIFO of the LockWaits there is, for the test's own
// flock in a process forked from the test; -1 when there is none.
std::atomic<int> g_told_fd{-1};

}  // namespace

HeldLock::HeldLock(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  EXPECT_GE(fd_, 0) << path;
  EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
}

void HeldLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

LockWaits::LockWaits() : fifo_(dir_.File("tries")) {
  EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(reader_, 0);
  // Held for as long as the test waits: the FIFO never reads as ended.
  writer_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(writer_, 0);
  g_told_fd = writer_;
}

LockWaits::~LockWaits() {
  g_told_fd = -1;
  ::close(writer_);
  ::close(reader_);
}

std::vector<std::string> LockWaits::Env() const {
  return {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
          "ZUDUVORA_FI_LOCK_WAITS=" + fifo_};
}

int LockWaits::Told() {
  int tries = 0;
  char bytes[512];
  ssize_t n;
  while ((n = ::read(reader_, bytes, sizeof(bytes))) > 0 ||
         (n < 0 && errno == EINTR)) {
    if (n > 0) tries += static_cast<int>(n);
  }
  return tries;
}

bool LockWaits::Next(int pid) {
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  EXPECT_GE(process, 0) << "pidfd_open: " << std::strerror(errno);
  if (process < 0) return false;
  pollfd fds[2] = {{reader_, POLLIN, 0}, {process, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  ::close(process);
  // A process that tried and then ended has tried.
  return (fds[0].revents & POLLIN) != 0;
}

bool LockWaits::Wait(int pid) {
  // A second try shows the process came back for the lock, rather than
  // went on without it.
  int tries = 0;
  for (;;) {
    tries += Told();
    if (tries >= 2) return true;
    if (!Next(pid)) return tries + Told() >= 2;
  }
}

void LockWaits::Forget() { Told(); }

int LockWaits::TriesUntilEnd(int pid, int most) {
  int tries = 0;
  for (;;) {
    tries += Told();
    if (tries > most) return tries;
    if (!Next(pid)) return tries + Told();
  }
}

}  // namespace zuduvora::test

// The test's own flock, in place of the system's for the whole test binary:
// a process forked from the test tells the LockWaits there is of each try
// of a lock that another holds.
extern "C" int flock(int fd, int operation) noexcept {
  using Flock = int (*)(int, int);
  static const Flock system = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  const int rc = system(fd, operation);
  const int told = zuduvora::test::g_told_fd;
  if (rc != 0 && errno == EWOULDBLOCK && (operation & LOCK_NB) && told >= 0) {
    const int saved = errno;
    (void)!::write(told, "w", 1);
    errno = saved;
  }
  return rc;
}
