// Splits the bytes of the connection log into text lines.
//
// A line ends at CR LF, at a lone LF or at a lone CR; the line end is not
// part of the line, and every other byte (tab and NUL included) is ordinary.
// A line longer than 255 bytes yields its first 255 bytes and the rest of it
// is skipped.  A last line without a line end counts; a final line end adds
// no empty line.  A Ctrl-Z ends the input wherever it stands: the text before
// it on its line is the last line, and nothing after it is read.  A UTF-8
// byte-order mark (EF BB BF) at the very start of the log is passed over:
// the first line begins at the log's start and holds the bytes after it.
// Anywhere else those bytes are ordinary.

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
  // reader.  `at_log_start` says that the source begins where the log
  // does, so that a byte-order mark there is passed over.
  explicit LineReader(platform::ByteSource* source,
                      size_t block_bytes = kDefaultBlockBytes,
                      bool at_log_start = true);

  // The next line, or false at the end of the input.  The view lives until
  // the next call.  A read error raises the input/output fault.
  bool Next(std::string_view* line);

  // Where, counted in bytes from the source's first, the line Next returned
  // last begins.
  // The first line of a log that begins with a byte-order mark begins at 0.
  uint64_t LineOffset() const {
    return bom_skipped_ && line_offset_ == kBomBytes ? 0 : line_offset_;
  }
  // Whether a Ctrl-Z ended the input, and where it stands.
  bool EndedAtCtrlZ() const { return ended_at_ctrl_z_; }
  uint64_t CtrlZOffset() const { return ctrl_z_offset_; }

  static constexpr size_t kDefaultBlockBytes = size_t{256} << 10;
  static constexpr size_t kBomBytes = 3;

 private:
  // Passes over a byte-order mark at the start, reading as far as it takes.
  void SkipByteOrderMark();

  // Passes over the LF of a CR LF that the end of a block split: false when
  // the next block must be read first.
  bool PassLfAfterCr();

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
  bool check_bom_;     // nothing is read yet of a source at the log's start
  bool bom_skipped_ = false;
  // The rest of an over-long line is being skipped.
  bool skipping_ = false;
  // The last line ended in a CR at the end of the buffer: an LF at the start
  // of the next block belongs to that line end.
  bool after_cr_ = false;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_LINE_READER_H_
