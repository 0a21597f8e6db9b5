// Whether memory is there for what a run needs before it could report
// running out of it.

#ifndef ZUDUVORA_PLATFORM_MEMORY_H_
#define ZUDUVORA_PLATFORM_MEMORY_H_

#include <cstddef>

namespace zuduvora::platform {

// Whether `bytes` could be had from the heap just now.  Throwing an
// exception needs heap memory too (the C++ runtime's emergency reserve is
// itself allocated at start-up, and may have failed to be): a run that
// cannot even have this little stops before it could meet a fault it could
// not report.
bool HeapHasRoomFor(size_t bytes);

// The address space the process may have (RLIMIT_AS), or SIZE_MAX when it
// has no limit.
size_t AddressSpaceLimit();

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_MEMORY_H_
