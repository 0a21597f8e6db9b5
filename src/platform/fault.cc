#include "platform/fault.h"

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

__attribute__((noinline)) void RaiseFault(FaultKind kind) {
  throw Fault(kind, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

}  // namespace zuduvora::platform
