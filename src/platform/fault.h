// The faults that end a run with a fault report instead of a German message:
// an overflowing charge total, exhausted memory and an input/output error on
// a file that is already open.  They are thrown where they arise and caught
// once, at the top of the run, which prints the report and exits with 2.
//
// A fault carries its cause, for the line on standard error that names it:
// the file and the system's error number, or the tool's own reason.  It
// allocates nothing, so that it can be raised when memory ran out.

#ifndef ZUDUVORA_PLATFORM_FAULT_H_
#define ZUDUVORA_PLATFORM_FAULT_H_

#include <limits.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

namespace zuduvora::platform {

enum class FaultKind { kIntOverflow, kOutOfMemory, kInOutError };

// What a fault is about: the file, as the file system got its path (a
// directory, a name in it, or both, joined; none for a fault of no file),
// and why: the system's error number, or the tool's own reason in ASCII, a
// text that lives as long as the run.  The path is kept in the cause
// itself, so that it outlives whatever named the file, and nothing is
// allocated for it; a longer path than the system takes is cut.
class FaultCause {
 public:
  FaultCause() = default;
  FaultCause(std::string_view directory, std::string_view name, int error,
             const char* reason = nullptr);

  std::string_view Path() const { return {path_, path_size_}; }
  int Error() const { return error_; }
  const char* Reason() const { return reason_; }

 private:
  char path_[PATH_MAX + NAME_MAX + 1];
  size_t path_size_ = 0;
  int error_ = 0;
  const char* reason_ = nullptr;
};

class Fault : public std::exception {
 public:
  Fault(FaultKind kind, uintptr_t address, const FaultCause& cause = {})
      : kind_(kind), address_(address), cause_(cause) {}

  FaultKind kind() const { return kind_; }
  // Code address at which the fault was raised, as an offset from the start
  // of the executable; 0 where none is known.
  uintptr_t address() const { return address_; }
  // "Integer Overflow (EIntOverflow)" and the like.
  const char* what() const noexcept override;
  const FaultCause& cause() const { return cause_; }

 private:
  FaultKind kind_;
  uintptr_t address_;
  FaultCause cause_;
};

// Throws Fault(kind, cause) naming the caller's code address.
[[noreturn]] void RaiseFault(FaultKind kind, const FaultCause& cause = {});

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_FAULT_H_
