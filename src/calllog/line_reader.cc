#include "calllog/line_reader.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/text_line.h"

namespace zuduvora {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr size_t kMaxLine = TextLine::kMaxBytes;

// The first CR, LF or Ctrl-Z in [p, p + n), or nullptr.  Sixteen bytes at a
// time where it can: this scan is most of the work of reading a log.
const char* FindLineEnd(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i ctrl_z = _mm_set1_epi8(kCtrlZ);
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)),
        _mm_cmpeq_epi8(bytes, ctrl_z));
    if (const int mask = _mm_movemask_epi8(hits)) {
      return p + i + __builtin_ctz(static_cast<unsigned>(mask));
    }
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n' || p[i] == '\r' || p[i] == kCtrlZ) return p + i;
  }
  return nullptr;
}

}  // namespace

LineReader::LineReader(platform::ByteSource* source, size_t block_bytes,
                       bool at_log_start)
    : source_(source),
      block_bytes_(block_bytes),
      own_(std::make_unique_for_overwrite<char[]>(block_bytes + kMaxLine)),
      buffer_(own_.get()),
      check_bom_(at_log_start) {}

LineReader::LineReader(char* bytes, size_t size, bool at_log_start)
    : source_(nullptr),
      block_bytes_(0),
      buffer_(bytes),
      end_(size),
      at_eof_(true),
      check_bom_(at_log_start) {}

void LineReader::SkipByteOrderMark() {
  static constexpr char kBom[kBomBytes] = {'\xEF', '\xBB', '\xBF'};
  // Reads come in any size, down to a byte: as long as what is there may
  // still begin a mark, more is read.
  while (end_ < kBomBytes && !at_eof_ &&
         std::memcmp(buffer_, kBom, end_) == 0) {
    Fill();
  }
  if (end_ >= kBomBytes && std::memcmp(buffer_, kBom, kBomBytes) == 0) {
    begin_ = kBomBytes;
    bom_skipped_ = true;
  }
}

void LineReader::Fill() {
  if (begin_ > 0) {
    // At most 255 bytes of an unfinished line are ever carried over.
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    buffer_offset_ += begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  size_t n = source_->Read(buffer_ + end_, block_bytes_);
  if (n == 0) at_eof_ = true;
  end_ += n;
}

bool LineReader::PassLfAfterCr() {
  if (begin_ == end_ && !at_eof_) {
    Fill();
    return false;
  }
  if (begin_ < end_ && buffer_[begin_] == '\n') ++begin_;
  after_cr_ = false;
  return true;
}

bool LineReader::Next(std::string_view* line) {
  if (check_bom_) {
    check_bom_ = false;
    SkipByteOrderMark();
  }
  while (!done_) {
    if (after_cr_ && !PassLfAfterCr()) continue;
    const char* start = buffer_ + begin_;
    const size_t avail = end_ - begin_;
    // A line that matters ends within 256 bytes; searching further would only
    // make a file without LFs slow.
    const size_t window = skipping_ || avail <= kMaxLine ? avail : kMaxLine + 1;
    const char* stop = FindLineEnd(start, window);
    if (stop == nullptr) {
      if (skipping_) {
        begin_ = end_;
      } else if (avail > kMaxLine) {
        line_offset_ = buffer_offset_ + begin_;
        *line = std::string_view(start, kMaxLine);
        skipping_ = true;
        begin_ += kMaxLine;
        return true;
      }
      if (at_eof_) {
        done_ = true;
        if (avail == 0 || skipping_) return false;
        line_offset_ = buffer_offset_ + begin_;
        *line = std::string_view(start, avail);
        begin_ = end_;
        return true;
      }
      Fill();
      continue;
    }

    const size_t length = static_cast<size_t>(stop - start);
    const bool was_skipping = skipping_;
    skipping_ = false;
    const uint64_t line_offset = buffer_offset_ + begin_;
    begin_ += length + 1;
    if (*stop == kCtrlZ) {
      done_ = true;
      ended_at_ctrl_z_ = true;
      ctrl_z_offset_ = line_offset + length;
      if (was_skipping || length == 0) return false;
    } else if (*stop == '\r') {
      after_cr_ = true;
    }
    if (was_skipping) continue;
    line_offset_ = line_offset;
    *line = std::string_view(start, length);
    return true;
  }
  return false;
}

}  // namespace zuduvora
