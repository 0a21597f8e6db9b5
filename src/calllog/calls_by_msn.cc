#include "calllog/calls_by_msn.h"

#include "platform/memory.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

// Large blocks straight from the system, backed by huge pages where it
// allows: millions of calls would otherwise cost a page fault per 4 KiB.
class SystemLargeBlocks final : public LargeBlockSource {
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

// Holds no state: every list may share it.
SystemLargeBlocks system_large_blocks;

}  // namespace

CallsByMsn::CallsByMsn(int highest_msn_index)
    : HighestMsnIndex(highest_msn_index) {
  for (LineList& calls : Calls) calls = LineList(&system_large_blocks);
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
  if (!AddChecked(ChargeTotals[msn_index], units)) {
    TotalOverflowed[msn_index] = true;
  }
  Calls[msn_index].Append(line);
}

size_t CallsByMsn::Count() const {
  size_t count = 0;
  for (const LineList& calls : Calls) count += calls.Count();
  return count;
}

}  // namespace zuduvora
