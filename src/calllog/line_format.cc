#include "calllog/line_format.h"

#include "text/text_line.h"

namespace zuduvora {

bool IsOutgoingCall(std::string_view line) {
  return Equals(Substring(line, 20, 5), ",OUT,");
}

std::string_view SkipFields(std::string_view rest, int n) {
  for (int i = 0; i < n; ++i) {
    int32_t p = FindFirst(',', rest);
    if (p > 0) rest.remove_prefix(static_cast<size_t>(p));
  }
  return rest;
}

int32_t MsnIndexOf(std::string_view line) {
  return ReadNumber(Substring(SkipFields(line, 3), 1, 1));
}

int32_t ChargeUnitsOf(std::string_view rest) {
  int32_t p = FindFirst(',', rest);
  return ReadNumber(Substring(rest, 1, p - 1));
}

}  // namespace zuduvora
