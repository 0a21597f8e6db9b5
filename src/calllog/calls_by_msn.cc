#include "calllog/calls_by_msn.h"

#include <algorithm>

#include "text/text_line.h"

namespace zuduvora {

int CallsByMsn::Sum(std::string_view line) {
  // A well-formed call has at least seven commas, which one scan finds; the
  // field rules for short lines apply otherwise.
  size_t commas[7];
  const bool whole = FindCommas(line, commas, 7) == 7;
  const int32_t msn_index =
      MsnIndexOfRest(whole ? line.substr(commas[2] + 1) : SkipFields(line, 3));
  if (msn_index > HighestMsnIndex) {
    ++LeftOut[msn_index];
    return -1;
  }
  const int32_t units =
      whole ? ReadNumber(line.substr(commas[5] + 1, commas[6] - commas[5] - 1))
            : ChargeUnitsOf(SkipFields(line, 6));
  const int64_t exact = ExactTotals[msn_index] += units;
  LowestTotals[msn_index] = std::min(LowestTotals[msn_index], exact);
  HighestTotals[msn_index] = std::max(HighestTotals[msn_index], exact);
  return msn_index;
}

void CallsByMsn::AppendSums(const CallsByMsn& later) {
  for (int n = 0; n < kMsnIndexCount; ++n) {
    LeftOut[n] += later.LeftOut[n];
    // The later sums go on from this one: a sum in range here and there may
    // still leave the range once they are added.
    const int64_t start = ExactTotals[n];
    LowestTotals[n] = std::min(LowestTotals[n], start + later.LowestTotals[n]);
    HighestTotals[n] =
        std::max(HighestTotals[n], start + later.HighestTotals[n]);
    ExactTotals[n] = start + later.ExactTotals[n];
  }
}

}  // namespace zuduvora
