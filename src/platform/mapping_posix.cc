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
// The action this handler took the place of.
struct sigaction g_former;

// A bus error of an access within ReadMapped returns to it.  Any other goes
// to the handler this one took the place of, as if this one were not there
// (a stop signal's, for one sent by another process); without one, it is
// the process's end: one of an access elsewhere repeats as the handler
// returns, and one sent (kill -BUS), which names no access, is raised again.
void OnBusError(int signal, siginfo_t* info, void* context) {
  const bool sent = info->si_code <= 0;
  if (t_resume != nullptr && !sent) siglongjmp(*t_resume, 1);
  if ((g_former.sa_flags & SA_SIGINFO) != 0) {
    g_former.sa_sigaction(signal, info, context);
    return;
  }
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
    ::sigaction(SIGBUS, &action, &g_former);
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
