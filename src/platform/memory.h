// Memory for the line lists: large blocks straight from the system, backed
// by huge pages where it allows, so that millions of stored lines do not
// cost a page fault per 4 KiB.  The next part of a block can be prefaulted
// on a helper thread while the run fills the part before it.

#ifndef ZUDUVORA_PLATFORM_MEMORY_H_
#define ZUDUVORA_PLATFORM_MEMORY_H_

#include <cstddef>

namespace zuduvora::platform {

// Bytes of one huge page; large blocks are a multiple of it.
inline constexpr size_t kLargePageBytes = size_t{2} << 20;

// A block of `bytes` (a multiple of kLargePageBytes), aligned to
// kLargePageBytes, backed by huge pages where the system allows.  Throws
// std::bad_alloc when memory is exhausted.
void* AllocateLarge(size_t bytes);

// Frees a block from AllocateLarge of the same size.
void FreeLarge(void* block, size_t bytes);

// Asks for [start, start + bytes) of a large block to be prefaulted soon, so
// that first writes there need not wait for it.  Only advice: the request may
// be dropped, and the contents never change.
void PrepareAhead(void* start, size_t bytes);

// Whether `bytes` could be had from the heap just now.  Throwing an
// exception needs heap memory too (the C++ runtime's emergency reserve is
// itself allocated at start-up, and may have failed to be): a run that
// cannot even have this little stops before it could meet a fault it could
// not report.
bool HeapHasRoomFor(size_t bytes);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_MEMORY_H_
