/*
 * Obtains, hands over and frees the blocks that hold a list's lines. Append calls AddBlock when a
 * line and its CR LF no longer fit, and free_ and free_bytes_ then follow the new last block. Each
 * block keeps its own source, so AppendList can join blocks from different sources.
 */
#include "text/line_list.h"

#include <algorithm>
#include <utility>

namespace zuduvora {

LineList::Block::Block(size_t bytes, LargeBlockSource* large)
    : size(bytes), large(large) {
  this->bytes = this->large != nullptr
                    ? static_cast<char*>(this->large->Allocate(bytes))
                    : new char[bytes];
}

LineList::Block::~Block() { Free(); }

void LineList::Block::Free() {
  if (bytes == nullptr) return;
  if (large != nullptr) {
    large->Free(bytes, size);
  } else {
    delete[] bytes;
  }
  bytes = nullptr;
  used = 0;
}

LineList::Block::Block(Block&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)),
      size(other.size),
      large(other.large),
      used(other.used) {}

void LineList::AddBlock() {
  blocks_.emplace_back(next_block_bytes_,
                       next_block_bytes_ >= kLargeBlockBytes ? large_ : nullptr);
  next_block_bytes_ = next_block_bytes_ < kSecondBlockBytes
                          ? kSecondBlockBytes
                      : next_block_bytes_ < kLargeBlockBytes
                          ? kLargeBlockBytes
                          : std::min(2 * next_block_bytes_, kMaxBlockBytes);
  free_ = blocks_.back().bytes;
  free_bytes_ = blocks_.back().size;
}

void LineList::AppendList(LineList&& other) {
  // Going on with an empty list would set free_ to null and waste the room left in the last block.
  if (other.bytes_ == 0) return;
  if (large_ == nullptr) large_ = other.large_;
  // Reserved first, so that exhausted memory throws before any block has moved.
  blocks_.reserve(blocks_.size() + other.blocks_.size());
  for (Block& block : other.blocks_) blocks_.push_back(std::move(block));
  bytes_ += other.bytes_;
  // Appending goes on in the other list's last block.
  free_ = other.free_;
  free_bytes_ = other.free_bytes_;
  next_block_bytes_ = std::max(next_block_bytes_, other.next_block_bytes_);
  other.blocks_.clear();
  other.Release();
}

void LineList::ReleaseBlocksBefore(size_t count) {
  // Freed blocks keep their place, so indexes hold: a call with 3, then 5, frees blocks 0 to 2,
  // then 3 and 4.
  for (; released_blocks_ < std::min(count, blocks_.size());
       ++released_blocks_) {
    blocks_[released_blocks_].Free();
  }
}

void LineList::Release() {
  blocks_.clear();
  released_blocks_ = 0;
  blocks_.shrink_to_fit();
  free_ = nullptr;
  free_bytes_ = 0;
  next_block_bytes_ = kFirstBlockBytes;
  bytes_ = 0;
}

}  // namespace zuduvora
