// The fault library's shims of the allocation calls: each allocation from
// the first write to standard output on is counted, and the chosen one
// fails.

#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "fault/fault_decision.h"
#include "fault/fault_system.h"

extern "C" {
// glibc's own allocators, under names the shims below do not replace; calling malloc from its own
// shim would recurse.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

using zuduvora::fault::FailAllocation;
using zuduvora::fault::Call;
using zuduvora::fault::Decide;
using zuduvora::fault::Kind;
using zuduvora::fault::Sys;

extern "C" {

void* malloc(size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_calloc(count, size);
}

// An injected failure returns before glibc is reached, so the old block stays allocated and
// unchanged, as callers of a failed realloc expect.
void* realloc(void* block, size_t size) noexcept {
  // realloc(block, 0) frees and allocates nothing.
  if (size != 0 && FailAllocation()) return nullptr;
  return __libc_realloc(block, size);
}

void* reallocarray(void* block, size_t count, size_t size) noexcept {
  size_t bytes;
  // With a 64-bit size_t, 2^33 items of 2^31 bytes would wrap to 0, and realloc would then free
  // the block instead of failing.
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  // The realloc shim does the counting, so this is one allocation, not two.
  return realloc(block, bytes);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  // 24 is a multiple of 8, but 24 & 23 is 16, so it is refused; 16 & 15 is 0, so 16 passes. A
  // refused call is not counted.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  // posix_memalign reports errors by its return value, so the ENOMEM that a failed allocation
  // leaves in errno is undone.
  const int saved = errno;
  void* block = FailAllocation() ? nullptr : __libc_memalign(alignment, size);
  errno = saved;
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_memalign(alignment, size);
}

void* valloc(size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_valloc(size);
}

void* pvalloc(size_t size) noexcept {
  return FailAllocation() ? nullptr : __libc_pvalloc(size);
}

void* mmap(void* address, size_t length, int prot, int flags, int fd,
           off_t offset) noexcept {
  // Anonymous mappings advance the allocation count, file mappings the I/O call count. For a file
  // mapping Decide answers either kNone or a failure with errno set; a shrink cuts the file inside
  // Decide, before the mapping is made.
  if (flags & MAP_ANONYMOUS) {
    if (FailAllocation()) return MAP_FAILED;
  } else if (fd >= 0 &&
             Decide("mmap", {fd}, Call::kMap) != Kind::kNone) {
    return MAP_FAILED;
  }
  return Sys().mmap(address, length, prot, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int prot, int flags, int fd,
             off_t offset) noexcept {
  // Goes through the shim above, so the call is counted once and traced as mmap.
  return mmap(address, length, prot, flags, fd, offset);
}

}  // extern "C"
