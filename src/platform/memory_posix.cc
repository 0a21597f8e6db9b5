#include "platform/memory.h"

#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace zuduvora::platform {
namespace {

// Backs a range with writable memory (Linux 5.14); older kernels say EINVAL
// and the pages are then faulted in on first use.  C libraries that predate
// it lack the name.
constexpr int kPopulateWrite = 23;

// Prefaults requested ranges on its own thread, so that the kernel zeroes
// fresh pages beside the run instead of within it.  It touches no data, so
// it needs no part in the run's order of things and ends with the process.
class PrefaultThread {
 public:
  // The thread, or nullptr when none can be had.
  static PrefaultThread* Get() {
    static PrefaultThread* prefault = Start();
    return prefault;
  }

  void Request(void* start, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == kSlots) return;  // behind: the run faults the pages itself
    slots_[(first_ + count_) % kSlots] = {start, bytes};
    ++count_;
    wake_.notify_one();
  }

 private:
  static constexpr size_t kSlots = 64;
  struct Range {
    void* start;
    size_t bytes;
  };

  static PrefaultThread* Start() {
    // Never destroyed: the thread may still wait on it while the process
    // ends.
    auto* prefault = new PrefaultThread;
    try {
      std::thread(&PrefaultThread::Run, prefault).detach();
    } catch (const std::system_error&) {
      // Only a system out of threads refuses one; no test makes it so.
      delete prefault;
      return nullptr;
    }
    return prefault;
  }

  void Run() {
    for (;;) {
      Range range;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return count_ > 0; });
        range = slots_[first_];
        first_ = (first_ + 1) % kSlots;
        --count_;
      }
      // Fails harmlessly on an old kernel or a range unmapped meanwhile.
      ::madvise(range.start, range.bytes, kPopulateWrite);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  Range slots_[kSlots];
  size_t first_ = 0;
  size_t count_ = 0;
};

// `bytes` of memory aligned to `alignment` (a power of two, at least a huge
// page), to be backed by huge pages or, when `huge_pages` is false, by
// ordinary pages.
char* MapAligned(size_t bytes, size_t alignment, bool huge_pages) {
  // Map more than asked and trim to an aligned block.
  const size_t mapped = bytes + alignment;
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(map);
  const uintptr_t address = reinterpret_cast<uintptr_t>(start);
  const size_t lead = (alignment - address % alignment) % alignment;
  if (lead > 0) ::munmap(start, lead);
  const size_t trail = mapped - lead - bytes;
  if (trail > 0) ::munmap(start + lead + bytes, trail);
  char* block = start + lead;
  // Only advice: without huge pages the block works the same, just slower.
  ::madvise(block, bytes, huge_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return block;
}

}  // namespace

void* AllocateLarge(size_t bytes) {
  return MapAligned(bytes, kLargePageBytes, true);
}

void FreeLarge(void* block, size_t bytes) { ::munmap(block, bytes); }

void PrepareAhead(void* start, size_t bytes) {
  if (PrefaultThread* prefault = PrefaultThread::Get()) {
    prefault->Request(start, bytes);
  }
}

bool HeapHasRoomFor(size_t bytes) {
  // Through a volatile pointer, so that the allocation is not left out.
  void* volatile block = std::malloc(bytes);
  const bool had = block != nullptr;
  std::free(block);
  return had;
}

}  // namespace zuduvora::platform
