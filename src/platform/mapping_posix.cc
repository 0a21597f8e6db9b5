#include "platform/mapping.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <cerrno>
#include <mutex>
#include <new>

namespace zuduvora::platform {
namespace {

// Where a thread reading within ReadMapped goes on after a bus error.
thread_local sigjmp_buf* t_resume = nullptr;

// A bus error of an access within ReadMapped returns to it; any other is
// the process's end, as it would have been without this handler: one of an
// access elsewhere repeats as the handler returns, and one sent by another
// process (kill -BUS), which names no access, is raised again.
void OnBusError(int signal, siginfo_t* info, void*) {
  const bool sent = info->si_code <= 0;
  if (t_resume != nullptr && !sent) siglongjmp(*t_resume, 1);
  ::signal(signal, SIG_DFL);
  if (sent) ::raise(signal);
}

void CatchBusErrors() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    sigemptyset(&action.sa_mask);
    // Left by a jump, the handler must not leave the signal blocked.
    action.sa_flags = SA_NODEFER | SA_SIGINFO;
    ::sigaction(SIGBUS, &action, nullptr);
  });
}

}  // namespace

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  if (this != &other) {
    Unmap();
    bytes_ = std::exchange(other.bytes_, {});
  }
  return *this;
}

bool MappedBytes::Map(int fd, uint64_t bytes) {
  Unmap();
  if (bytes == 0) return true;
  CatchBusErrors();
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    // Address space is memory that was not had, like a failed allocation.
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
  }
  bytes_ = {static_cast<const char*>(map), static_cast<size_t>(bytes)};
  return true;
}

void MappedBytes::Unmap() {
  if (bytes_.data() != nullptr) {
    ::munmap(const_cast<char*>(bytes_.data()), bytes_.size());
  }
  bytes_ = {};
}

bool ReadMapped(void (*read)(void*), void* argument) {
  sigjmp_buf resume;
  sigjmp_buf* const outer = t_resume;
  if (sigsetjmp(resume, 0) != 0) {
    t_resume = outer;
    return false;
  }
  t_resume = &resume;
  read(argument);
  t_resume = outer;
  return true;
}

}  // namespace zuduvora::platform
