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

// Groups of blocks for AllocateShared.
inline constexpr size_t kSharedGroups = 16;

// A block of `bytes`, allocated right behind the previous block of the same
// `group` (below kSharedGroups) and kind from a 32 MiB slab, backed by huge
// pages or, when `huge_pages` is false, by ordinary pages: for many lists
// filled side by side on several threads, whose partly filled last blocks
// then share pages instead of holding one each.  A slab is unmapped when its
// last block is freed, so a group's blocks freed together free their memory
// at once.  Safe to call from several threads.  Throws std::bad_alloc when
// memory is exhausted.
void* AllocateShared(size_t bytes, size_t group, bool huge_pages);

// Frees a block from AllocateShared, from any thread.
void FreeShared(void* block);

// Closes every group's current slab: it is unmapped with its last block,
// like the others, instead of staying open for blocks to come.  A later
// AllocateShared opens a new slab.
void CloseSharedSlabs();

// Whether `bytes` could be had from the heap just now.  Throwing an
// exception needs heap memory too (the C++ runtime's emergency reserve is
// itself allocated at start-up, and may have failed to be): a run that
// cannot even have this little stops before it could meet a fault it could
// not report.
bool HeapHasRoomFor(size_t bytes);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_MEMORY_H_
