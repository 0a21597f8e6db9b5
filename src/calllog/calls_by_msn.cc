#include "calllog/calls_by_msn.h"

#include <algorithm>
#include <utility>

#include "platform/memory.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

// Large blocks straight from the system, backed by huge pages where it
// allows: millions of calls would otherwise cost a page fault per 4 KiB.
class HugePageBlocks final : public LargeBlockSource {
 public:
  void* Allocate(size_t bytes) override {
    return platform::AllocateLarge(bytes);
  }
  void Free(void* block, size_t bytes) override {
    platform::FreeLarge(block, bytes);
  }
  void PrepareAhead(void* start, size_t bytes) override {
    platform::PrepareAhead(start, bytes);
  }
};

// Blocks side by side in a slab shared by the lists of one MSN index: once
// its report is written and freed, the memory is free at once for the next
// report's.
class SharedBlocks final : public LargeBlockSource {
 public:
  SharedBlocks(size_t msn_index, bool huge_pages)
      : group_(msn_index), huge_pages_(huge_pages) {}
  void* Allocate(size_t bytes) override {
    return platform::AllocateShared(bytes, group_, huge_pages_);
  }
  void Free(void* block, size_t) override { platform::FreeShared(block); }
  // The blocks are small: the thread filling them backs them as it goes.
  void PrepareAhead(void*, size_t) override {}

 private:
  const size_t group_;
  const bool huge_pages_;
};

// Hold nothing that changes: every list may share them.
HugePageBlocks huge_page_blocks;
static_assert(kMsnIndexCount == 10 &&
              kMsnIndexCount <= platform::kSharedGroups);
// clang-format off
SharedBlocks shared_blocks[2][kMsnIndexCount] = {
    {{0, false}, {1, false}, {2, false}, {3, false}, {4, false},
     {5, false}, {6, false}, {7, false}, {8, false}, {9, false}},
    {{0, true}, {1, true}, {2, true}, {3, true}, {4, true},
     {5, true}, {6, true}, {7, true}, {8, true}, {9, true}}};
// clang-format on

}  // namespace

CallsByMsn::CallsByMsn(int highest_msn_index)
    : HighestMsnIndex(highest_msn_index) {
  for (LineList& calls : Calls) calls = LineList(&huge_page_blocks);
}

CallsByMsn CallsByMsn::ForPart(int highest_msn_index, size_t block_bytes,
                               bool huge_pages) {
  CallsByMsn part(highest_msn_index);
  for (int n = 0; n < kMsnIndexCount; ++n) {
    part.Calls[n] = LineList(&shared_blocks[huge_pages][n], block_bytes);
  }
  return part;
}

void CallsByMsn::Add(std::string_view line) {
  // A well-formed call has at least seven commas, which one scan finds; the
  // field rules for short lines apply otherwise.
  size_t commas[7];
  int32_t msn_index;
  int32_t units;
  if (FindCommas(line, commas, 7) == 7) {
    msn_index = MsnIndexOfRest(line.substr(commas[2] + 1));
    if (msn_index > HighestMsnIndex) return;
    units = ReadNumber(line.substr(commas[5] + 1, commas[6] - commas[5] - 1));
  } else {
    std::string_view rest = SkipFields(line, 3);
    msn_index = MsnIndexOfRest(rest);
    if (msn_index > HighestMsnIndex) return;
    units = ChargeUnitsOf(SkipFields(rest, 3));
  }
  const int64_t exact = ExactTotals[msn_index] += units;
  LowestTotals[msn_index] = std::min(LowestTotals[msn_index], exact);
  HighestTotals[msn_index] = std::max(HighestTotals[msn_index], exact);
  Calls[msn_index].Append(line);
}

void CallsByMsn::AppendCalls(CallsByMsn& later) {
  for (int n = 0; n < kMsnIndexCount; ++n) {
    // The later sums go on from this one: a sum in range here and there may
    // still leave the range once they are added.
    const int64_t start = ExactTotals[n];
    LowestTotals[n] = std::min(LowestTotals[n], start + later.LowestTotals[n]);
    HighestTotals[n] =
        std::max(HighestTotals[n], start + later.HighestTotals[n]);
    ExactTotals[n] = start + later.ExactTotals[n];
    Calls[n].AppendList(std::move(later.Calls[n]));
    later.ExactTotals[n] = later.LowestTotals[n] = later.HighestTotals[n] = 0;
  }
}

}  // namespace zuduvora
