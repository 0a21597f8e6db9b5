// A monotonic clock, for the progress of long reads.

#ifndef ZUDUVORA_PLATFORM_CLOCK_H_
#define ZUDUVORA_PLATFORM_CLOCK_H_

#include <cstdint>

namespace zuduvora::platform {

// Nanoseconds since an arbitrary start; never goes back.
int64_t MonotonicNanos();

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_CLOCK_H_
