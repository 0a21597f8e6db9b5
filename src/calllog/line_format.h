// The line format of the connection log.
//
// One connection per line, fields separated by commas with no quoting.  The
// tool takes three things from a line: whether the call was outgoing, the
// MSN index (field 4) and the charge units (field 7).  Everything else
// travels unchanged into the reports.  The results are views into the line.

#ifndef ZUDUVORA_CALLLOG_LINE_FORMAT_H_
#define ZUDUVORA_CALLLOG_LINE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/msn_index.h"

namespace zuduvora {

// Field 1 fills exactly the first 19 bytes and field 2 of an outgoing call
// reads "OUT", so an outgoing call holds ",OUT," at bytes 20 to 24; anywhere
// else, or in lower case, it does not count.
inline bool IsOutgoingCall(std::string_view line) {
  return line.size() >= 24 && std::memcmp(line.data() + 19, ",OUT,", 5) == 0;
}

// Field 1 of every call line, outgoing or not, fills the first 19 bytes, so
// its 20th byte is a comma.  A line without one cannot be a call: a
// byte-order mark, another date format, a file that is no connection log.
inline bool HasCallLineForm(std::string_view line) {
  return line.size() >= 20 && line[19] == ',';
}

// `rest` after its first `n` fields.  When the commas run out, the text after
// the last comma remains.
std::string_view SkipFields(std::string_view rest, int n);

// The MSN index of a line, given the line after its first three fields: the
// first byte of field 4 as a decimal digit; 0 for anything else, a blank or
// an empty field included.
inline int32_t MsnIndexOfRest(std::string_view rest) {
  // The number read from the field's first byte alone: a digit reads as
  // itself, anything else as 0.
  if (rest.empty()) return 0;
  const unsigned digit = static_cast<unsigned char>(rest[0]) - unsigned{'0'};
  return digit <= 9 ? static_cast<int32_t>(digit) : 0;
}

// Finds the first `max` commas of `line` and stores their 0-based positions
// in `positions`; returns how many there are, at most `max`.
size_t FindCommas(std::string_view line, size_t* positions, size_t max);

// The number up to the first comma of `rest`, which is the line after six
// fields; 0 when it is no number or `rest` has no comma at all.
int32_t ChargeUnitsOf(std::string_view rest);

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_LINE_FORMAT_H_
