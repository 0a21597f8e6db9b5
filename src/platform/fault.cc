#include "platform/fault.h"

extern "C" const char __executable_start[];

namespace zuduvora::platform {

const char* Fault::what() const noexcept {
  constexpr const char* kTexts[] = {"Integer Overflow (EIntOverflow)",
                                    "Out of memory (EOutOfMemory)",
                                    "Input/Output error (EInOutError)"};
  return kTexts[static_cast<int>(kind_)];
}

__attribute__((noinline)) void RaiseFault(FaultKind kind, const Status& cause) {
  // As an offset into the executable, so that the same fault of the same
  // binary always shows the same address, wherever the system loaded it.
  throw Fault(kind,
              reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
                  reinterpret_cast<uintptr_t>(__executable_start),
              cause);
}

}  // namespace zuduvora::platform
