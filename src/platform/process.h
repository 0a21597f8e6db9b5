// The process: its arguments, its memory, its clock and its end.

#ifndef ZUDUVORA_PLATFORM_PROCESS_H_
#define ZUDUVORA_PLATFORM_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zuduvora::platform {

// The arguments after the program name, joined by single blanks, as a
// command shell would have handed them over in one piece.
std::string ArgumentText(int argc, const char* const* argv);

// Makes a write to a closed console (a pipe) and one beyond the file-size
// limit (ulimit -f) fail instead of killing the process.
void IgnoreSignalsOfFailedWrites();

// Whether `bytes` could be had from the heap just now.  Throwing an
// exception needs heap memory too: a run that cannot even have this little
// stops before it could meet a fault it could not report.
bool HeapHasRoomFor(size_t bytes);

// The address space the process may have (RLIMIT_AS), or SIZE_MAX when it
// has no limit.
size_t AddressSpaceLimit();

// Nanoseconds since an arbitrary start, monotonic.
int64_t MonotonicNanos();

// In a coverage build, writes out the counters so far, as an ending that
// skips the exit handlers must do first.
void FlushCoverage();

// Ends the process at once with `status`; nothing is flushed or released.
[[noreturn]] void EndRun(int status);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_PROCESS_H_
