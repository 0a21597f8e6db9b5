#include "platform/fault.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

// The start of the executable's image, where the linker placed it; the
// system may load it anywhere.
extern "C" const char __executable_start[];

namespace zuduvora::platform {

const char* Fault::what() const noexcept {
  switch (kind_) {
    case FaultKind::kIntOverflow:
      return "Integer Overflow (EIntOverflow)";
    case FaultKind::kOutOfMemory:
      return "Out of memory (EOutOfMemory)";
    case FaultKind::kInOutError:
      break;
  }
  return "Input/Output error (EInOutError)";
}

FaultCause::FaultCause(std::string_view directory, std::string_view name,
                       int error, const char* reason)
    : error_(error), reason_(reason) {
  for (const std::string_view piece : {directory, name}) {
    const size_t size = std::min(piece.size(), sizeof(path_) - path_size_);
    if (size > 0) std::memcpy(path_ + path_size_, piece.data(), size);
    path_size_ += size;
  }
}

__attribute__((noinline)) void RaiseFault(FaultKind kind,
                                          const FaultCause& cause) {
  // As an offset into the executable, so that the same fault of the same
  // binary always shows the same address, wherever the system loaded it.
  throw Fault(kind,
              reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
                  reinterpret_cast<uintptr_t>(__executable_start),
              cause);
}

}  // namespace zuduvora::platform
