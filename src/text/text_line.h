// Text lines and the conversions between text and numbers.
//
// Every text the tool handles -- parameters, paths, log lines, report rows,
// messages -- is a text line: 0 to 255 bytes of any value, a NUL byte
// included.  Assignment and concatenation cut after byte 255, so a text
// composed from pieces never shows or writes more than that.  Bytes are never
// recoded: what comes from the log goes unchanged into the reports.
//
// Positions are 1-based, as the rules of the log format count them.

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
  // The first 255 bytes of `text`.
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

// target becomes source; of a longer source only the first 255 bytes remain.
// `source` may be a view of `target` itself.
void AssignText(TextLine& target, std::string_view source);

// target becomes target followed by as much of suffix as fits in 255 bytes.
void AppendText(TextLine& target, std::string_view suffix);

// The up to `count` bytes of `text` starting at 1-based position `index`.
// Empty when count < 1 or index lies beyond the end; an index below 1 counts
// as 1.  The result is a view into `text`.
std::string_view Substring(std::string_view text, int32_t index,
                           int32_t count);

// 1-based position of the first byte `ch` in `text`, 0 when there is none.
int32_t FindFirst(char ch, std::string_view text);

// Lowers a to z by 0x20 into A to Z; every other byte stays, the code-page-850
// letters included.
TextLine UpperCase(std::string_view text);

// Reads a decimal number, "-" and decimal digits, or "$" and hexadecimal
// digits, with blanks (0x20 only) around it.  Digits wrap around modulo 2^32
// and the 32-bit pattern is read as signed.  A text that is not a number
// reads as 0: no caller tells the two apart.
int32_t ReadNumber(std::string_view text);

// The low 8 bits of ReadNumber(text), with no range check: 257 reads as 1.
uint8_t ReadByteNumber(std::string_view text);

// Plain decimal: "-" for negative values, no blanks, no leading zeros.
TextLine WriteNumber(int32_t value);

}  // namespace zuduvora

#endif  // ZUDUVORA_TEXT_TEXT_LINE_H_
