// The faults that end a run with a fault report instead of a German message:
// an overflowing charge total, exhausted memory and an input/output error on
// a file that is already open.  They are thrown where they arise and caught
// once, at the top of the run, which prints the report and exits with 2.

#ifndef ZUDUVORA_PLATFORM_FAULT_H_
#define ZUDUVORA_PLATFORM_FAULT_H_

#include <cstdint>
#include <exception>

namespace zuduvora::platform {

enum class FaultKind { kIntOverflow, kOutOfMemory, kInOutError };

class Fault : public std::exception {
 public:
  Fault(FaultKind kind, uintptr_t address) : kind_(kind), address_(address) {}

  FaultKind kind() const { return kind_; }
  // Code address at which the fault was raised, as an offset from the start
  // of the executable; 0 where none is known.
  uintptr_t address() const { return address_; }
  // "Integer Overflow (EIntOverflow)" and the like.
  const char* what() const noexcept override;

 private:
  FaultKind kind_;
  uintptr_t address_;
};

// Throws Fault(kind) naming the caller's code address.
[[noreturn]] void RaiseFault(FaultKind kind);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_FAULT_H_
