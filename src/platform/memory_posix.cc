#include "platform/memory.h"

#include <cstdlib>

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

// Backs requested ranges with memory on its own thread.  The kernel zeroes
// every fresh page before first use; on a virtual machine that gives freed
// memory back to its host this costs as much as the rest of the run, and
// doing it beside the run instead of within it halves the wait.  The thread
// only asks the kernel to fault pages in; it touches no data, so it needs no
// part in the run's order of things and simply ends with the process.
class Preparer {
 public:
  // The preparer, or nullptr when no thread can be had.
  static Preparer* Get() {
    static Preparer* preparer = Start();
    return preparer;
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

  static Preparer* Start() {
    // Never destroyed: the thread may still wait on it while the process
    // ends.
    auto* preparer = new Preparer;
    try {
      std::thread(&Preparer::Run, preparer).detach();
    } catch (const std::system_error&) {
      // Only a system out of threads refuses one; no test makes it so.
      delete preparer;
      return nullptr;
    }
    return preparer;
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
      // Fails harmlessly on an old kernel or a range given back meanwhile.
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

// The stretches that AllocateShared carves.  Each is aligned to
// kStretchBytes and begins with its header, and every block begins within
// the first kStretchBytes of its stretch, so a block finds its header by
// rounding its address down.
class SharedStretches {
 public:
  static SharedStretches& Get() {
    // Never destroyed: blocks may still be given back while the process
    // ends.
    static SharedStretches* stretches = new SharedStretches;
    return *stretches;
  }

  void* Allocate(size_t bytes, size_t group, bool huge_pages) {
    if (bytes > kStretchBytes / 4) {
      // A block of its own, so that carving goes on where it was.
      Header* own = Map(bytes, huge_pages);
      own->live.store(1, std::memory_order_relaxed);
      return Blocks(own);
    }
    Carving& carving = carvings_[huge_pages][group];
    std::lock_guard<std::mutex> lock(carving.mutex);
    if (carving.stretch == nullptr ||
        carving.stretch->size - carving.carved < bytes) {
      Header* next = Map(kStretchBytes - kHeaderBytes, huge_pages);
      // Carving holds a reference of its own, dropped when it moves on.
      next->live.store(1, std::memory_order_relaxed);
      if (carving.stretch != nullptr) Release(carving.stretch);
      carving.stretch = next;
      carving.carved = 0;
    }
    carving.stretch->live.fetch_add(1, std::memory_order_relaxed);
    void* block = Blocks(carving.stretch) + carving.carved;
    carving.carved += bytes;
    return block;
  }

  void EndCarving() {
    for (auto& kind : carvings_) {
      for (Carving& carving : kind) {
        std::lock_guard<std::mutex> lock(carving.mutex);
        if (carving.stretch == nullptr) continue;
        Release(std::exchange(carving.stretch, nullptr));
        carving.carved = 0;
      }
    }
  }

  static void Free(void* block) {
    Release(reinterpret_cast<Header*>(reinterpret_cast<uintptr_t>(block) &
                                      ~(kStretchBytes - 1)));
  }

 private:
  static constexpr size_t kStretchBytes = size_t{32} << 20;
  static constexpr size_t kHeaderBytes = 64;

  struct Header {
    std::atomic<size_t> live;  // blocks not given back, and carving's
    size_t size;               // bytes for blocks behind the header
    size_t mapped;
  };
  static_assert(sizeof(Header) <= kHeaderBytes);

  static char* Blocks(Header* stretch) {
    return reinterpret_cast<char*>(stretch) + kHeaderBytes;
  }

  // A stretch with room for at least `bytes` of blocks.
  static Header* Map(size_t bytes, bool huge_pages) {
    const size_t mapped = (kHeaderBytes + bytes + kLargePageBytes - 1) /
                          kLargePageBytes * kLargePageBytes;
    auto* stretch = new (MapAligned(mapped, kStretchBytes, huge_pages)) Header;
    stretch->size = mapped - kHeaderBytes;
    stretch->mapped = mapped;
    return stretch;
  }

  static void Release(Header* stretch) {
    if (stretch->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      ::munmap(stretch, stretch->mapped);
    }
  }

  struct Carving {
    std::mutex mutex;
    Header* stretch = nullptr;
    size_t carved = 0;  // bytes of the stretch handed out
  };
  Carving carvings_[2][kSharedGroups];  // without and with huge pages
};

}  // namespace

void* AllocateLarge(size_t bytes) {
  return MapAligned(bytes, kLargePageBytes, true);
}

void FreeLarge(void* block, size_t bytes) { ::munmap(block, bytes); }

void EndSharedCarving() { SharedStretches::Get().EndCarving(); }

void PrepareAhead(void* start, size_t bytes) {
  if (Preparer* preparer = Preparer::Get()) preparer->Request(start, bytes);
}

void* AllocateShared(size_t bytes, size_t group, bool huge_pages) {
  return SharedStretches::Get().Allocate(bytes, group, huge_pages);
}

void FreeShared(void* block) { SharedStretches::Free(block); }

bool HeapHasRoomFor(size_t bytes) {
  // Through a volatile pointer, so that the allocation is not left out.
  void* volatile block = std::malloc(bytes);
  const bool had = block != nullptr;
  std::free(block);
  return had;
}

}  // namespace zuduvora::platform
