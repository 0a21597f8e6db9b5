// Splits the bytes of the connection log into text lines.  A line ends at
// CR LF, a lone LF or a lone CR, not part of the line; every other byte is
// ordinary.  A line longer than 255 bytes yields its first 255 bytes.  A
// last line without a line end counts; a final line end adds no empty line.
// A Ctrl-Z ends the input wherever it stands: the text before it on its
// line is the last line.  A UTF-8 byte-order mark at the very start of the
// log is passed over.

#ifndef ZUDUVORA_CALLLOG_LINE_READER_H_
#define ZUDUVORA_CALLLOG_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/file.h"

namespace zuduvora {

class LineReader {
 public:
  // Reads from `source`, which must outlive the reader, in blocks of
  // `block_bytes`; `at_log_start`: the source begins where the log does.
  explicit LineReader(platform::ByteSource* source,
                      size_t block_bytes = kDefaultBlockBytes,
                      bool at_log_start = true);
  // Reads the `size` bytes at `bytes`, which must outlive the reader.
  LineReader(char* bytes, size_t size, bool at_log_start);

  // The next line, or false at the end of the input.  The view lives until
  // the next call.  A read error raises the input/output fault.
  bool Next(std::string_view* line);

  // Where in the source the line Next returned last begins; 0 for the
  // first line, behind a byte-order mark or not.
  uint64_t LineOffset() const {
    return bom_skipped_ && line_offset_ == kBomBytes ? 0 : line_offset_;
  }
  bool EndedAtCtrlZ() const { return ended_at_ctrl_z_; }
  uint64_t CtrlZOffset() const { return ctrl_z_offset_; }

  static constexpr size_t kDefaultBlockBytes = size_t{256} << 10;
  static constexpr size_t kBomBytes = 3;

 private:
  void SkipByteOrderMark();
  // Passes over the LF of a CR LF that the end of a block split: false when
  // the next block must be read first.
  bool PassLfAfterCr();
  // Moves the unfinished line to the front and reads the next block behind
  // it.
  void Fill();

  platform::ByteSource* source_;
  size_t block_bytes_;
  std::unique_ptr<char[]> own_;
  char* buffer_;
  size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  size_t end_ = 0;
  uint64_t buffer_offset_ = 0;  // where buffer_[0] stands in the source
  uint64_t line_offset_ = 0;
  uint64_t ctrl_z_offset_ = 0;
  bool ended_at_ctrl_z_ = false;
  bool at_eof_ = false;
  bool done_ = false;  // the end or a Ctrl-Z was reached
  bool check_bom_;     // nothing is read yet of a source at the log's start
  bool bom_skipped_ = false;
  bool skipping_ = false;  // the rest of an over-long line
  bool after_cr_ = false;  // the last line ended in a CR
};

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_LINE_READER_H_
