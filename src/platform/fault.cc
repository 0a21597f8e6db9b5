#include "platform/fault.h"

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

__attribute__((noinline)) void RaiseFault(FaultKind kind,
                                          const Status& cause) {
  // As an offset into the executable, so that the same fault of the same
  // binary always shows the same address, wherever the system loaded it.
  throw Fault(kind,
              reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
                  reinterpret_cast<uintptr_t>(__executable_start),
              cause);
}

}  // namespace zuduvora::platform
