// Ordered lists of text lines, packed for logs of millions of lines.
//
// A LineList owns copies of the lines appended to it, in order, duplicates
// kept.  It packs them into large blocks as they would stand in a report:
// each line followed by CR LF, nothing else.  A stored line costs its bytes
// plus its line end, and a block is already report text, ready to be written
// as it is.  A line never holds a line end of its own -- the log reader ends
// lines there -- so the lines can always be found again.
//
// A list can take over the lines of another without copying them, which is
// how a report is made of its heading, its calls and its totals.
//
// Lists grow as memory allows; exhausted memory throws std::bad_alloc.
// Their large blocks come from the heap, or from a LargeBlockSource the
// caller hands to the list.

#ifndef ZUDUVORA_TEXT_LINE_LIST_H_
#define ZUDUVORA_TEXT_LINE_LIST_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text_line.h"

namespace zuduvora {

// Where a list takes its large blocks from, 2 MiB and more.  Allocate
// throws std::bad_alloc when memory is exhausted.
class LargeBlockSource {
 public:
  virtual void* Allocate(size_t bytes) = 0;
  virtual void Free(void* block, size_t bytes) = 0;

 protected:
  ~LargeBlockSource() = default;
};

class LineList {
 public:
  // A list whose blocks all come from the heap.
  LineList() = default;
  // A list that takes its large blocks from `large`, which must outlive it
  // and every list that takes over its lines.
  explicit LineList(LargeBlockSource* large) : large_(large) {}
  LineList(const LineList&) = delete;
  LineList& operator=(const LineList&) = delete;
  // A list moved from is empty and can be used again.
  LineList(LineList&& other) noexcept { *this = std::move(other); }
  LineList& operator=(LineList&& other) noexcept {
    if (this != &other) {
      large_ = other.large_;
      blocks_ = std::exchange(other.blocks_, {});
      released_blocks_ = std::exchange(other.released_blocks_, 0);
      free_ = std::exchange(other.free_, nullptr);
      free_bytes_ = std::exchange(other.free_bytes_, 0);
      next_block_bytes_ =
          std::exchange(other.next_block_bytes_, kFirstBlockBytes);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }

  // Appends a copy of `line`: at most 255 bytes, no CR or LF in it.
  void Append(std::string_view line) {
    // A line end inside would split the line when it is read back.
    assert(line.substr(0, TextLine::kMaxBytes).find_first_of("\r\n") ==
           std::string_view::npos);
    const size_t size = std::min(line.size(), TextLine::kMaxBytes);
    if (size + 2 > free_bytes_) AddBlock();
    std::memcpy(free_, line.data(), size);
    free_[size] = '\r';
    free_[size + 1] = '\n';
    free_ += size + 2;
    free_bytes_ -= size + 2;
    blocks_.back().used += size + 2;
    bytes_ += size + 2;
  }

  // Appends every line of `other`, in order, taking over its storage;
  // `other` is empty afterwards.
  void AppendList(LineList&& other);

  // Bytes of the stored text, line ends included.
  uint64_t Bytes() const { return bytes_; }

  // The stored text block by block, every line with its CR LF, empty blocks
  // included: block k for k below BlockCount().  Appending adds to the
  // last block or adds blocks; what a block holds never changes until
  // ReleaseBlocksBefore frees it.
  size_t BlockCount() const { return blocks_.size(); }
  std::string_view BlockText(size_t k) const {
    return {blocks_[k].bytes, blocks_[k].used};
  }

  // Frees the memory of the blocks below `count` that are still held,
  // for text that has been written out and is not needed again: reading the
  // list or appending to it is undefined afterwards, and Release is all that
  // is left to do with it.
  void ReleaseBlocksBefore(size_t count);

  // Releases every line, first to last; the list is empty afterwards.
  void Release();

 private:
  struct Block {
    // From `large`, or from the heap when it is null.
    Block(size_t bytes, LargeBlockSource* large);
    ~Block();
    // Frees the memory now; the block is empty afterwards, with `bytes`
    // null.
    void Free();
    Block(Block&& other) noexcept;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block& operator=(Block&&) = delete;

    char* bytes;
    size_t size;
    LargeBlockSource* large;  // where it goes back to; null for the heap
    size_t used = 0;
  };

  // Blocks start small, for short lists like a report's own rows, move on
  // quickly to large blocks, and double there up to their largest size:
  // 4 KiB, 64 KiB, 2 MiB, 4 MiB, ... 64 MiB.
  static constexpr size_t kFirstBlockBytes = size_t{4} << 10;
  static constexpr size_t kSecondBlockBytes = size_t{64} << 10;
  static constexpr size_t kLargeBlockBytes = size_t{2} << 20;
  static constexpr size_t kMaxBlockBytes = size_t{64} << 20;

  void AddBlock();

  LargeBlockSource* large_ = nullptr;
  std::vector<Block> blocks_;
  size_t released_blocks_ = 0;  // below this the blocks hold no memory
  char* free_ = nullptr;  // next free byte of the last block
  size_t free_bytes_ = 0;
  size_t next_block_bytes_ = kFirstBlockBytes;
  uint64_t bytes_ = 0;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_TEXT_LINE_LIST_H_
