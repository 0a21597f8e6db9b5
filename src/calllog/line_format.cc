/*
 * Finds the commas of a log line so that whole fields can be passed over, with FindCommas
 * searching for SkipFields, and reads the number that stands before a comma.
 */
#include "calllog/line_format.h"

#include <algorithm>

#include "text/text_line.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuduvora {

std::string_view SkipFields(std::string_view rest, int n) {
  // In rounds of up to eight commas; a round that finds fewer than it asks
  // for has met the last comma.
  size_t commas[8];
  while (n > 0) {
    const size_t wanted = std::min<size_t>(static_cast<size_t>(n), 8);
    const size_t found = FindCommas(rest, commas, wanted);
    // With n = 3, "a,b,c,d" has commas at 1, 3 and 5, so six bytes go and "d" remains.
    if (found > 0) rest.remove_prefix(commas[found - 1] + 1);
    if (found < wanted) break;
    n -= static_cast<int>(found);
  }
  return rest;
}

size_t FindCommas(std::string_view line, size_t* positions, size_t max) {
  const char* bytes = line.data();
  size_t found = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  for (; found < max && i + 16 <= line.size(); i += 16) {
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), comma)));
    // Clearing the lowest set bit moves on to the next comma, so the positions come out in
    // ascending order.
    for (; mask != 0 && found < max; mask &= mask - 1) {
      positions[found++] = i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  // Fewer than sixteen bytes are left here, too few for a full load, unless `max` is already
  // reached.
  for (; found < max && i < line.size(); ++i) {
    if (bytes[i] == ',') positions[found++] = i;
  }
  return found;
}

int32_t ChargeUnitsOf(std::string_view rest) {
  int32_t p = FindFirst(',', rest);
  return ReadNumber(Substring(rest, 1, p - 1));
}

}  // namespace zuduvora
