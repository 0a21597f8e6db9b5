// Text lines, 0 to 255 bytes of any value, and the conversions between text
// and numbers.  Assignment and concatenation cut after byte 255.  Bytes are
// never recoded.  Positions are 1-based.

#ifndef ZUDUVORA_TEXT_TEXT_LINE_H_
#define ZUDUVORA_TEXT_TEXT_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zuduvora {

class TextLine {
 public:
  static constexpr size_t kMaxBytes = 255;

  TextLine() = default;
  explicit TextLine(std::string_view text);

  std::string_view View() const { return {bytes_, size_}; }
  operator std::string_view() const { return View(); }
  const char* data() const { return bytes_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  friend void AssignText(TextLine& target, std::string_view source);
  friend void AppendText(TextLine& target, std::string_view suffix);
  friend TextLine UpperCase(std::string_view text);

  uint8_t size_ = 0;
  char bytes_[kMaxBytes];
};

// `source` may be a view of `target` itself.
void AssignText(TextLine& target, std::string_view source);

void AppendText(TextLine& target, std::string_view suffix);

// Up to `count` bytes of `text` from position `index`, a view into it: empty
// when count < 1 or index lies beyond the end; an index below 1 counts as 1.
std::string_view Substring(std::string_view text, int32_t index, int32_t count);

// The position of the first byte `ch` in `text`, 0 when there is none.
int32_t FindFirst(char ch, std::string_view text);

// a to z become A to Z; every other byte stays.
TextLine UpperCase(std::string_view text);

// Reads "-" and decimal digits, or "$" and hexadecimal digits, with blanks
// (0x20 only) around them, modulo 2^32 as signed.  A text that is not a
// number reads as 0.
int32_t ReadNumber(std::string_view text);

// The low 8 bits of ReadNumber(text): 257 reads as 1.
uint8_t ReadByteNumber(std::string_view text);

// "-" for negative values, no blanks, no leading zeros.
TextLine WriteNumber(int32_t value);

}  // namespace zuduvora

#endif  // ZUDUVORA_TEXT_TEXT_LINE_H_
