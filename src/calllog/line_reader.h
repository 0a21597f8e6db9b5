// Splits the bytes of the connection log into text lines.
//
// A line ends at CR LF, at a lone LF or at a lone CR; the line end is not
// part of the line, and every other byte (tab and NUL included) is ordinary.
// A line longer than 255 bytes yields its first 255 bytes and the rest of it
// is skipped.  A last line without a line end counts; a final line end adds
// no empty line.  A Ctrl-Z ends the input wherever it stands: the text before
// it on its line is the last line, and nothing after it is read.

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
  // Reads from `source` in blocks of `block_bytes`; `source` must outlive the
  // reader.
  explicit LineReader(platform::ByteSource* source,
                      size_t block_bytes = kDefaultBlockBytes);

  // The next line, or false at the end of the input.  The view lives until
  // the next call.  A read error raises the input/output fault.
  bool Next(std::string_view* line);

  // Where, counted in bytes from the source's first, the line Next returned
  // last begins.
  uint64_t LineOffset() const { return line_offset_; }
  // Whether a Ctrl-Z ended the input, and where it stands.
  bool EndedAtCtrlZ() const { return ended_at_ctrl_z_; }
  uint64_t CtrlZOffset() const { return ctrl_z_offset_; }

  static constexpr size_t kDefaultBlockBytes = size_t{256} << 10;

 private:
  // Moves the unfinished line to the front and reads the next block behind
  // it; sets at_eof_ when the source is exhausted.
  void Fill();

  platform::ByteSource* source_;
  size_t block_bytes_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  size_t end_ = 0;
  uint64_t buffer_offset_ = 0;  // where buffer_[0] stands in the source
  uint64_t line_offset_ = 0;
  uint64_t ctrl_z_offset_ = 0;
  bool ended_at_ctrl_z_ = false;
  bool at_eof_ = false;
  bool done_ = false;  // the end or a Ctrl-Z was reached
  // The rest of an over-long line is being skipped.
  bool skipping_ = false;
  // The last line ended in a CR at the end of the buffer: an LF at the start
  // of the next block belongs to that line end.
  bool after_cr_ = false;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_LINE_READER_H_
