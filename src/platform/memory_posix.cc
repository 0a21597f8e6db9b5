#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/memory.h"

namespace zuduvora::platform {

void* AllocateLarge(size_t bytes) {
  // Map one huge page more than asked and trim to an aligned block, so that
  // the whole block can be backed by huge pages.
  const size_t mapped = bytes + kLargePageBytes;
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(map);
  const uintptr_t address = reinterpret_cast<uintptr_t>(start);
  const size_t lead = (kLargePageBytes - address % kLargePageBytes) % kLargePageBytes;
  if (lead > 0) ::munmap(start, lead);
  const size_t trail = mapped - lead - bytes;
  if (trail > 0) ::munmap(start + lead + bytes, trail);
  char* block = start + lead;
  // Only advice: without huge pages the block works the same, just slower.
  ::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

void FreeLarge(void* block, size_t bytes) { ::munmap(block, bytes); }

}  // namespace zuduvora::platform
