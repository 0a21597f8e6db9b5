// Arbitrary text through number reading and writing, upper-casing and the
// log line format, checked against what must hold for any text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calllog/line_format.h"
#include "text/text_line.h"

namespace {

// Aborts rather than using assert, so the checks also hold in a build with NDEBUG.
void Check(bool condition) {
  if (!condition) std::abort();
}

// ReadNumber written the long way, from the rules.
int32_t ModelNumber(std::string text) {
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return 0;
  uint64_t base = 10;
  bool negative = false;
  // A text has a `$` or a `-`, not both: in "-$5" the `$` is no decimal digit and the result is 0.
  if (text[0] == '$') {
    base = 16;
    text.erase(0, 1);
  } else if (text[0] == '-') {
    negative = true;
    text.erase(0, 1);
  }
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    uint64_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
    else return 0;
    // Wraps at 32 bits on each digit; the product stays under 2^36, so uint64_t cannot overflow.
    value = (value * base + digit) % (uint64_t{1} << 32);
  }
  // "-1" becomes 4294967295, which the cast turns into -1. The second modulo brings "-0" from 2^32
  // back to 0.
  if (negative) value = ((uint64_t{1} << 32) - value) % (uint64_t{1} << 32);
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuduvora;
  const std::string text(reinterpret_cast<const char*>(data),
                         std::min<size_t>(size, TextLine::kMaxBytes));

  const int32_t value = ReadNumber(text);
  Check(value == ModelNumber(text));
  // The byte is the low 8 bits: "300" gives 44 and "-1" gives 255.
  Check(ReadByteNumber(text) == static_cast<uint8_t>(value));
  Check(ReadNumber(WriteNumber(value)) == value);
  Check(ReadNumber(" " + text + " ") == value);

  const TextLine upper = UpperCase(text);
  Check(upper.size() == text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    Check(upper.View()[i] == (c >= 'a' && c <= 'z' ? c - 0x20 : c));
  }

  TextLine joined(text);
  AppendText(joined, text);
  // The joined line is cut at 255 bytes: two texts of 200 give 255, not 400.
  Check(joined.size() == std::min<size_t>(2 * text.size(), 255));

  const int32_t msn_index = MsnIndexOfRest(SkipFields(text, 3));
  Check(msn_index == ReadNumber(Substring(SkipFields(text, 3), 1, 1)));
  Check(msn_index >= 0 && msn_index <= 9);
  if (IsOutgoingCall(text)) Check(text.size() >= 24);
  size_t commas[8];
  const size_t found = FindCommas(text, commas, 8);
  Check(found <= 8);
  for (size_t k = 0; k < found; ++k) {
    Check(text[commas[k]] == ',');
    // In "a,b" the comma is at 1 and skipping one field starts at 2. Comparing pointers also shows
    // that the result is a view into `text`, not a copy.
    Check(SkipFields(text, static_cast<int>(k) + 1).data() ==
          text.data() + commas[k] + 1);
  }
  const std::string_view rest = SkipFields(text, 6);
  // `rest` has to end where `text` ends, also when there are fewer than six fields to skip.
  Check(rest.data() >= text.data() &&
        rest.data() + rest.size() == text.data() + text.size());
  (void)ChargeUnitsOf(rest);
  return 0;
}
