// The faults that end a run with a fault report instead of a German message:
// an overflowing charge total, exhausted memory and an input/output error on
// a file that is already open.  They are thrown where they arise and caught
// once, at the top of the run.  A fault allocates nothing, so that it can be
// raised when memory ran out.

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
  // Code address at which the fault was raised, as an offset from the start
  // of the executable; 0 where none is known.
  uintptr_t address() const { return address_; }
  // "Integer Overflow (EIntOverflow)" and the like.
  const char* what() const noexcept override;
  // The file and why, for the line on standard error; neither an error nor
  // a reason where the kind says it all.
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
