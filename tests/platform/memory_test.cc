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

constexpr uintptr_t kStretchBytes = uintptr_t{32} << 20;

bool Mapped(uintptr_t address) {
  const long page = ::sysconf(_SC_PAGESIZE);
  unsigned char in_core;
  return ::mincore(reinterpret_cast<void*>(address & ~uintptr_t(page - 1)), 1,
                   &in_core) == 0 ||
         errno != ENOMEM;
}

struct Carved {
  char* bytes;
  size_t size;
  size_t group;
  char fill;
};

// Blocks carved on several threads at once, in three groups (one without
// huge pages), are whole blocks of their own, and the stretches they came
// from go back to the system with the last of them.
TEST(MemoryTest, SharedBlocksNeverOverlapAndGoBack) {
  constexpr int kThreads = 8;
  std::vector<std::vector<Carved>> carved(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &carved] {
      for (int i = 0; i < 300; ++i) {
        // Sizes from a line's to a quarter stretch, and now and then a
        // larger block, which gets a stretch of its own.
        size_t size = size_t{257} << (i % 11);
        if (i % 97 == 5) size = size_t{9} << 20;
        if (t == 0 && i == 150) size = size_t{40} << 20;  // over a stretch
        const size_t group = static_cast<size_t>(i % 3);
        Carved block{
            static_cast<char*>(AllocateShared(size, group, group != 1)), size,
            group, static_cast<char>(t * 31 + i)};
        std::memset(block.bytes, block.fill, size);
        carved[t].push_back(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // The stretches of each group, and whether any is shared.
  std::set<uintptr_t> stretches[3];
  for (const auto& blocks : carved) {
    for (const Carved& block : blocks) {
      for (size_t at : {size_t{0}, block.size / 2, block.size - 1}) {
        ASSERT_EQ(block.bytes[at], block.fill) << "overwritten by another";
      }
      stretches[block.group].insert(reinterpret_cast<uintptr_t>(block.bytes) &
                                    ~(kStretchBytes - 1));
    }
  }
  for (size_t group = 0; group < 3; ++group) {
    EXPECT_GT(stretches[group].size(), 2u) << group;
  }

  // A group given back frees its stretches, but for the one being carved,
  // while the other groups keep theirs; then the others go too.
  std::set<uintptr_t> carving;  // the stretches the groups carve
  std::vector<void*> next;
  for (size_t gone = 0; gone < 3; ++gone) {
    for (const auto& blocks : carved) {
      for (const Carved& block : blocks) {
        if (block.group == gone) FreeShared(block.bytes);
      }
    }
    next.push_back(AllocateShared(300, gone, gone != 1));
    carving.insert(reinterpret_cast<uintptr_t>(next.back()) &
                   ~(kStretchBytes - 1));
    for (size_t group = 0; group < 3; ++group) {
      for (uintptr_t stretch : stretches[group]) {
        EXPECT_EQ(Mapped(stretch), group > gone || carving.contains(stretch))
            << "group " << group << " after group " << gone << " went";
      }
    }
  }
  for (void* block : next) FreeShared(block);
  // Once the carving ends, the stretches being carved go with their blocks
  // too.
  for (uintptr_t stretch : carving) EXPECT_TRUE(Mapped(stretch));
  EndSharedCarving();
  for (uintptr_t stretch : carving) EXPECT_FALSE(Mapped(stretch));
  // And carving starts anew.
  void* again = AllocateShared(300, 0, true);
  std::memset(again, 1, 300);
  FreeShared(again);
}

}  // namespace
}  // namespace zuduvora::platform
