// Ordered lists of text lines, packed for logs of millions of lines.
//
// A LineList owns copies of the lines appended to it.  It packs them into
// large blocks, one length byte before each line, so a stored line costs its
// bytes plus a few bytes of bookkeeping, never a fixed 256.  Each stored
// line is followed in memory by CR LF, so a writer can hand a line together
// with its line end to the system as one piece.
//
// A LineRefList is an ordered list whose rows are either lines of a LineList
// (referred to, not copied) or lines it owns itself.  Reports use it to hold
// the calls of the outgoing-call list next to their own heading and totals.
//
// Both grow as memory allows; exhausted memory throws std::bad_alloc.

#ifndef ZUDUVORA_TEXT_LINE_LIST_H_
#define ZUDUVORA_TEXT_LINE_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zuduvora {

class LineList {
 public:
  LineList() = default;
  LineList(const LineList&) = delete;
  LineList& operator=(const LineList&) = delete;
  LineList(LineList&&) = default;
  LineList& operator=(LineList&&) = default;

  // Appends a copy of `line`, which holds at most 255 bytes.
  void Append(std::string_view line);

  size_t Count() const { return count_; }

  // Line `index` (0 to Count() - 1).  The view lives as long as the list.
  std::string_view At(size_t index) const {
    const char* entry = Entry(index);
    return {entry + 1, static_cast<uint8_t>(entry[0])};
  }

  // Line `index` followed by CR LF.
  std::string_view WithLineEnd(size_t index) const {
    const char* entry = Entry(index);
    return {entry + 1, static_cast<size_t>(static_cast<uint8_t>(entry[0])) + 2};
  }

  // Releases every line, first to last; the list is empty afterwards.
  void Release();

 private:
  // Blocks start small, for the short lists of a report's own rows, and
  // double up to their largest size.
  static constexpr size_t kFirstBlockBytes = size_t{4} << 10;
  static constexpr size_t kMaxBlockBytes = size_t{1} << 20;
  static constexpr size_t kEntriesPerChunk = size_t{1} << 13;

  const char* Entry(size_t index) const {
    return index_[index / kEntriesPerChunk][index % kEntriesPerChunk];
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // next free byte of the newest block
  size_t free_bytes_ = 0;
  size_t next_block_bytes_ = kFirstBlockBytes;
  // Start of every entry, in chunks so that growing never copies the index.
  std::vector<std::unique_ptr<const char*[]>> index_;
  size_t count_ = 0;
};

class LineRefList {
 public:
  // `source` must outlive this list and every view taken from it.
  explicit LineRefList(const LineList* source) : source_(source) {}

  // Appends a reference to line `index` of the source list.
  void AppendRef(size_t index);
  // Appends a copy of `line` (at most 255 bytes), owned by this list.
  void AppendCopy(std::string_view line);
  // Makes room for `count` more rows without growing again.
  void Reserve(size_t count) { rows_.reserve(rows_.size() + count); }

  size_t Count() const { return rows_.size(); }
  std::string_view At(size_t index) const;
  // Row `index` followed by CR LF.
  std::string_view WithLineEnd(size_t index) const;

  void Release();

 private:
  // A row with this bit set is a line of own_, otherwise one of *source_.
  static constexpr uint32_t kOwnBit = uint32_t{1} << 31;

  const LineList* source_;
  LineList own_;
  std::vector<uint32_t> rows_;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_TEXT_LINE_LIST_H_
