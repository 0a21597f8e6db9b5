#include "platform/memory.h"

#include <sys/mman.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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

}  // namespace

void* AllocateLarge(size_t bytes, bool huge_pages) {
  // Map one huge page more than asked and trim to an aligned block, so that
  // the whole block can be backed by huge pages.
  const size_t mapped = bytes + kLargePageBytes;
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(map);
  const uintptr_t address = reinterpret_cast<uintptr_t>(start);
  const size_t lead =
      (kLargePageBytes - address % kLargePageBytes) % kLargePageBytes;
  if (lead > 0) ::munmap(start, lead);
  const size_t trail = mapped - lead - bytes;
  if (trail > 0) ::munmap(start + lead + bytes, trail);
  char* block = start + lead;
  // Only advice: without huge pages the block works the same, just slower.
  ::madvise(block, bytes, huge_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return block;
}

void FreeLarge(void* block, size_t bytes) { ::munmap(block, bytes); }

void PrepareAhead(void* start, size_t bytes) {
  if (Preparer* preparer = Preparer::Get()) preparer->Request(start, bytes);
}

}  // namespace zuduvora::platform
