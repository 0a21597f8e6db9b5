#include "calllog/line_format.h"

#include "text/text_line.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuduvora {

std::string_view SkipFields(std::string_view rest, int n) {
  // One pass over the bytes, sixteen at a time where the machine allows:
  // every outgoing call is searched for its fourth and seventh field.
  const char* bytes = rest.data();
  size_t after_comma = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  for (; n > 0 && i + 16 <= rest.size(); i += 16) {
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), comma)));
    for (; mask != 0 && n > 0; mask &= mask - 1, --n) {
      after_comma = i + static_cast<size_t>(__builtin_ctz(mask)) + 1;
    }
  }
#endif
  for (; n > 0 && i < rest.size(); ++i) {
    if (bytes[i] == ',') {
      after_comma = i + 1;
      --n;
    }
  }
  return rest.substr(after_comma);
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
    for (; mask != 0 && found < max; mask &= mask - 1) {
      positions[found++] = i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  for (; found < max && i < line.size(); ++i) {
    if (bytes[i] == ',') positions[found++] = i;
  }
  return found;
}

int32_t MsnIndexOf(std::string_view line) {
  return MsnIndexOfRest(SkipFields(line, 3));
}

int32_t ChargeUnitsOf(std::string_view rest) {
  int32_t p = FindFirst(',', rest);
  return ReadNumber(Substring(rest, 1, p - 1));
}

}  // namespace zuduvora
