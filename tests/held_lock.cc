#include "held_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace zuduvora::test {

HeldLock::HeldLock(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  EXPECT_GE(fd_, 0) << path;
  EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
}

void HeldLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WaitsForALock(int pid) {
  const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
  for (;;) {
    std::ifstream in(syscall);
    long number = -1;
    if (in >> number &&
        (number == SYS_clock_nanosleep || number == SYS_nanosleep)) {
      return true;
    }
    siginfo_t info = {};
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zuduvora::test
