// The line format of the connection log: one connection per line, fields
// separated by commas with no quoting.  The tool takes whether the call was
// outgoing, the MSN index (field 4) and the charge units (field 7).

#ifndef ZUDUVORA_CALLLOG_LINE_FORMAT_H_
#define ZUDUVORA_CALLLOG_LINE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/msn_index.h"

namespace zuduvora {

// An outgoing call holds ",OUT," at bytes 20 to 24 (field 1 fills the first
// 19); anywhere else, or in lower case, it does not count.
inline bool IsOutgoingCall(std::string_view line) {
  return line.size() >= 24 && std::memcmp(line.data() + 19, ",OUT,", 5) == 0;
}

// The 20th byte of every call line, outgoing or not, is a comma.
inline bool HasCallLineForm(std::string_view line) {
  return line.size() >= 20 && line[19] == ',';
}

// `rest` after its first `n` fields.  When the commas run out, the text after
// the last comma remains.
std::string_view SkipFields(std::string_view rest, int n);

// The MSN index of a line, given the line after its first three fields: the
// first byte of field 4 as a decimal digit; 0 for anything else.
inline int32_t MsnIndexOfRest(std::string_view rest) {
  if (rest.empty()) return 0;
  const unsigned digit = static_cast<unsigned char>(rest[0]) - unsigned{'0'};
  return digit <= 9 ? static_cast<int32_t>(digit) : 0;
}

// Stores the 0-based positions of the first `max` commas of `line`; returns
// how many there are.
size_t FindCommas(std::string_view line, size_t* positions, size_t max);

// The number up to the first comma of `rest`, which is the line after six
// fields; 0 when it is no number or `rest` has no comma at all.
int32_t ChargeUnitsOf(std::string_view rest);

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_LINE_FORMAT_H_
