// The faults that end a run with a fault report: an overflowing charge
// total, exhausted memory and an input/output error on an open file.  A
// fault allocates nothing, so that it can be raised when memory ran out.

#ifndef ZUDUVORA_PLATFORM_FAULT_H_
#define ZUDUVORA_PLATFORM_FAULT_H_

#include <cstdint>
#include <exception>

#include "platform/status.h"

namespace zuduvora::platform {

enum class FaultKind { kIntOverflow, kOutOfMemory, kInOutError };

class Fault : public std::exception {
 public:
  Fault(FaultKind kind, uintptr_t address, const Status& cause = {})
      : kind_(kind), address_(address), cause_(cause) {}

  FaultKind kind() const { return kind_; }
  // Where the fault was raised, as an offset into the executable; 0 where
  // none is known.
  uintptr_t address() const { return address_; }
  const char* what() const noexcept override;
  // The file and why; neither an error nor a reason where the kind says it.
  const Status& cause() const { return cause_; }

 private:
  FaultKind kind_;
  uintptr_t address_;
  Status cause_;
};

// Throws Fault(kind, cause) naming the caller's code address.
[[noreturn]] void RaiseFault(FaultKind kind, const Status& cause = {});

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_FAULT_H_
