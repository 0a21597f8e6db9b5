// Memory for the line lists: large blocks straight from the system.
//
// Millions of stored lines would otherwise cost one page fault per 4 KiB,
// more than reading the whole log takes.  These blocks are backed by huge
// pages where the system allows it, and the system can be asked to back the
// next part of a block in advance, on a helper thread, while the run goes on
// filling the part before it.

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

// Gives back a block from AllocateLarge of the same size.
void FreeLarge(void* block, size_t bytes);

// Asks for [start, start + bytes) of a large block to be backed by memory
// soon, so that first writes there need not wait for it.  Only advice: the
// request may be dropped, and the contents never change.
void PrepareAhead(void* start, size_t bytes);

// Groups of blocks for AllocateShared.
inline constexpr size_t kSharedGroups = 16;

// A block of `bytes`, carved right behind the block carved before it in
// the same `group` (below kSharedGroups) and of the same kind, out of
// stretches of memory backed by huge pages, or by ordinary pages when
// `huge_pages` is false: for many lists filled side by side on several
// threads, whose partly filled last blocks then share pages instead of
// holding one each.  A stretch goes back to the system when every block
// carved from it has, so the blocks of a group given back together free
// their memory at once.  Safe to call from several threads.  Throws
// std::bad_alloc when memory is exhausted.
void* AllocateShared(size_t bytes, size_t group, bool huge_pages);

// Gives back a block from AllocateShared, from any thread.
void FreeShared(void* block);

// Ends the carving of every group: the stretches being carved go back to
// the system with their last blocks, like the others, instead of staying
// for blocks to come.  A later AllocateShared begins a new stretch.
void EndSharedCarving();

// Whether `bytes` could be had from the heap just now.  Throwing an
// exception needs heap memory too (the C++ runtime's emergency reserve is
// itself allocated at start-up, and may have failed to be): a run that
// cannot even have this little stops before it could meet a fault it could
// not report.
bool HeapHasRoomFor(size_t bytes);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_MEMORY_H_
