#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace zuduvora::platform {
namespace {

constexpr uintptr_t kSlabBytes = uintptr_t{32} << 20;

bool Mapped(uintptr_t address) {
  const long page = ::sysconf(_SC_PAGESIZE);
  unsigned char in_core;
  return ::mincore(reinterpret_cast<void*>(address & ~uintptr_t(page - 1)), 1,
                   &in_core) == 0 ||
         errno != ENOMEM;
}

struct Allocated {
  char* bytes;
  size_t size;
  size_t group;
  char fill;
};

// Blocks allocated on several threads at once, in three groups (one without
// huge pages), are whole blocks of their own, and the slabs they came
// from are unmapped with the last of them.
TEST(MemoryTest, SharedBlocksNeverOverlapAndGoBack) {
  constexpr int kThreads = 8;
  std::vector<std::vector<Allocated>> allocated(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &allocated] {
      for (int i = 0; i < 300; ++i) {
        // Sizes from a line's to a quarter slab, and now and then a larger
        // block, which gets a slab of its own.
        size_t size = size_t{257} << (i % 11);
        if (i % 97 == 5) size = size_t{9} << 20;
        if (t == 0 && i == 150) size = size_t{40} << 20;  // over a slab
        const size_t group = static_cast<size_t>(i % 3);
        Allocated block{
            static_cast<char*>(AllocateShared(size, group, group != 1)), size,
            group, static_cast<char>(t * 31 + i)};
        std::memset(block.bytes, block.fill, size);
        allocated[t].push_back(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // The slabs of each group.
  std::set<uintptr_t> slabs[3];
  for (const auto& blocks : allocated) {
    for (const Allocated& block : blocks) {
      for (size_t at : {size_t{0}, block.size / 2, block.size - 1}) {
        ASSERT_EQ(block.bytes[at], block.fill) << "overwritten by another";
      }
      slabs[block.group].insert(reinterpret_cast<uintptr_t>(block.bytes) &
                                ~(kSlabBytes - 1));
    }
  }
  for (size_t group = 0; group < 3; ++group) {
    EXPECT_GT(slabs[group].size(), 2u) << group;
  }

  // A group freed unmaps its slabs, but for its open one, while the other
  // groups keep theirs; then the others go too.
  std::set<uintptr_t> open;  // the slabs the groups allocate from now
  std::vector<void*> next;
  for (size_t gone = 0; gone < 3; ++gone) {
    for (const auto& blocks : allocated) {
      for (const Allocated& block : blocks) {
        if (block.group == gone) FreeShared(block.bytes);
      }
    }
    next.push_back(AllocateShared(300, gone, gone != 1));
    open.insert(reinterpret_cast<uintptr_t>(next.back()) & ~(kSlabBytes - 1));
    for (size_t group = 0; group < 3; ++group) {
      for (uintptr_t slab : slabs[group]) {
        EXPECT_EQ(Mapped(slab), group > gone || open.contains(slab))
            << "group " << group << " after group " << gone << " went";
      }
    }
  }
  for (void* block : next) FreeShared(block);
  // Once closed, the open slabs go with their blocks too.
  for (uintptr_t slab : open) EXPECT_TRUE(Mapped(slab));
  CloseSharedSlabs();
  for (uintptr_t slab : open) EXPECT_FALSE(Mapped(slab));
  // And a new slab opens.
  void* again = AllocateShared(300, 0, true);
  std::memset(again, 1, 300);
  FreeShared(again);
}

}  // namespace
}  // namespace zuduvora::platform
