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
  return ::mincore(reinterpret_cast<void*>(address & ~uintptr_t(page - 1)),
                   1, &in_core) == 0 ||
         errno != ENOMEM;
}

struct Carved {
  char* bytes;
  size_t size;
  char fill;
};

// Blocks carved on several threads at once are whole blocks of their own,
// and the stretches they came from go back to the system with the last of
// them.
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
        Carved block{static_cast<char*>(AllocateShared(size)), size,
                     static_cast<char>(t * 31 + i)};
        std::memset(block.bytes, block.fill, size);
        carved[t].push_back(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<uintptr_t> stretches;
  for (const auto& blocks : carved) {
    for (const Carved& block : blocks) {
      for (size_t at : {size_t{0}, block.size / 2, block.size - 1}) {
        ASSERT_EQ(block.bytes[at], block.fill) << "overwritten by another";
      }
      stretches.insert(reinterpret_cast<uintptr_t>(block.bytes) &
                       ~(kStretchBytes - 1));
    }
  }
  for (const auto& blocks : carved) {
    for (const Carved& block : blocks) FreeShared(block.bytes);
  }
  // Only the stretch still being carved stays.
  void* next = AllocateShared(300);
  const uintptr_t current = reinterpret_cast<uintptr_t>(next) & ~(kStretchBytes - 1);
  ASSERT_GT(stretches.size(), 2u);
  for (uintptr_t stretch : stretches) {
    if (stretch != current) {
      EXPECT_FALSE(Mapped(stretch)) << std::hex << stretch;
    }
  }
  EXPECT_TRUE(Mapped(current));
  FreeShared(next);
}

}  // namespace
}  // namespace zuduvora::platform
