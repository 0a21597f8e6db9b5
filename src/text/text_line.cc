/*
 * Cuts, joins, searches and converts lines of at most 255 bytes without heap memory. What a
 * TextLine stores is copied into its own buffer, and bytes that do not fit are dropped without a
 * sign to the caller. Substring copies nothing, so its result lives no longer than the bytes it
 * was given. Reading a number cannot fail: a malformed text gives 0, which a caller cannot tell
 * from a real 0.
 */
#include "text/text_line.h"

#include <algorithm>
#include <cstring>

namespace zuduvora {

TextLine::TextLine(std::string_view text) { AssignText(*this, text); }

void AssignText(TextLine& target, std::string_view source) {
  size_t n = std::min(source.size(), TextLine::kMaxBytes);
  std::memmove(target.bytes_, source.data(), n);
  target.size_ = static_cast<uint8_t>(n);
}

void AppendText(TextLine& target, std::string_view suffix) {
  size_t room = TextLine::kMaxBytes - target.size_;
  size_t n = std::min(suffix.size(), room);
  std::memmove(target.bytes_ + target.size_, suffix.data(), n);
  target.size_ = static_cast<uint8_t>(target.size_ + n);
}

std::string_view Substring(std::string_view text, int32_t index,
                           int32_t count) {
  if (count < 1) return {};
  size_t start = index < 1 ? 0 : static_cast<size_t>(index) - 1;
  // substr throws when the start lies beyond the end, so this test must come first. Index 2 and
  // count 5 of "abc" give start 1 and "bc".
  if (start >= text.size()) return {};
  return text.substr(start, static_cast<size_t>(count));
}

int32_t FindFirst(char ch, std::string_view text) {
  size_t pos = text.find(ch);
  return pos == std::string_view::npos ? 0 : static_cast<int32_t>(pos + 1);
}

TextLine UpperCase(std::string_view text) {
  TextLine result(text);
  for (size_t i = 0; i < result.size_; ++i) {
    char& c = result.bytes_[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return result;
}

namespace {

// Value of `c` as a digit of `base` (10 or 16), or -1.
int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

int32_t ReadNumber(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && *p == ' ') ++p;
  while (end > p && end[-1] == ' ') --end;
  if (p == end) return 0;

  int base = 10;
  bool negative = false;
  if (*p == '$') {
    base = 16;
    ++p;
  } else if (*p == '-') {
    negative = true;
    ++p;
  }
  if (p == end) return 0;

  uint32_t value = 0;
  for (; p < end; ++p) {
    int digit = DigitValue(*p, base);
    // One wrong byte discards the digits already read: "12a", "1 2" and "$-1" all give 0.
    if (digit < 0) return 0;
    // Unsigned arithmetic wraps where signed overflow would be undefined: "4294967297" gives 1.
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

uint8_t ReadByteNumber(std::string_view text) {
  return static_cast<uint8_t>(static_cast<uint32_t>(ReadNumber(text)) & 0xFF);
}

TextLine WriteNumber(int32_t value) {
  // The longest value, "-2147483648", takes 11 bytes; the digits are filled in from the end,
  // lowest first.
  char digits[12];
  char* end = digits + sizeof(digits);
  char* p = end;
  // Work on the magnitude as unsigned so that INT32_MIN has one.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                 : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return TextLine(std::string_view(p, static_cast<size_t>(end - p)));
}

}  // namespace zuduvora
