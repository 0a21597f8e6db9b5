#include "text/line_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "text/text_line.h"

namespace zuduvora {

void LineList::Append(std::string_view line) {
  const size_t size = line.size() < TextLine::kMaxBytes ? line.size()
                                                        : TextLine::kMaxBytes;
  const size_t entry_bytes = 1 + size + 2;
  if (entry_bytes > free_bytes_) {
    blocks_.push_back(
        std::make_unique_for_overwrite<char[]>(next_block_bytes_));
    free_ = blocks_.back().get();
    free_bytes_ = next_block_bytes_;
    next_block_bytes_ = std::min(2 * next_block_bytes_, kMaxBlockBytes);
  }
  if (count_ % kEntriesPerChunk == 0) {
    index_.push_back(
        std::make_unique_for_overwrite<const char*[]>(kEntriesPerChunk));
  }
  free_[0] = static_cast<char>(size);
  std::memcpy(free_ + 1, line.data(), size);
  free_[1 + size] = '\r';
  free_[2 + size] = '\n';
  index_.back()[count_ % kEntriesPerChunk] = free_;
  ++count_;
  free_ += entry_bytes;
  free_bytes_ -= entry_bytes;
}

void LineList::Release() {
  blocks_.clear();
  index_.clear();
  free_ = nullptr;
  free_bytes_ = 0;
  next_block_bytes_ = kFirstBlockBytes;
  count_ = 0;
}

void LineRefList::AppendRef(size_t index) {
  if (index >= kOwnBit) throw std::bad_alloc();
  rows_.push_back(static_cast<uint32_t>(index));
}

void LineRefList::AppendCopy(std::string_view line) {
  if (own_.Count() >= kOwnBit) throw std::bad_alloc();
  const uint32_t row = static_cast<uint32_t>(own_.Count()) | kOwnBit;
  own_.Append(line);
  rows_.push_back(row);
}

std::string_view LineRefList::At(size_t index) const {
  const uint32_t row = rows_[index];
  return (row & kOwnBit) ? own_.At(row & ~kOwnBit) : source_->At(row);
}

std::string_view LineRefList::WithLineEnd(size_t index) const {
  const uint32_t row = rows_[index];
  return (row & kOwnBit) ? own_.WithLineEnd(row & ~kOwnBit)
                         : source_->WithLineEnd(row);
}

void LineRefList::Release() {
  rows_.clear();
  rows_.shrink_to_fit();
  own_.Release();
}

}  // namespace zuduvora
