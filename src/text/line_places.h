// Where lines lie in a text that stays where it is: each line's offset and
// length, in order, so that the lines can be copied out of the text later
// instead of being copied into memory of their own now.
//
// A place costs 8 bytes, whatever the line's length.  The places are kept in
// chunks of heap memory that grow to 32 KiB, and a list can take over the
// places of another without copying them.  A list also keeps the sum of its
// lines' checks (LineCheck), so that lines copied out of a text that changed
// meanwhile can be told from those that were read.

#ifndef ZUDUVORA_TEXT_LINE_PLACES_H_
#define ZUDUVORA_TEXT_LINE_PLACES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "text/text_line.h"

namespace zuduvora {

// A 64-bit check of the bytes of `line`: its sum over a list's lines is the
// same in whatever order they are added, and any one changed byte in them
// changes it.  A check against accidents, not against an adversary.
inline uint64_t LineCheck(std::string_view line) {
  // The sum of the line's 8-byte words, the last one padded with zeros, and
  // of its length: any one changed byte changes it, at an addition a word.
  const char* const p = line.data();
  const size_t n = line.size();
  uint64_t sum = n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    sum += word;
  }
  const size_t rest = n - i;
  if (rest == 0) return sum;
  if (n >= 8) {
    // The last eight bytes, of which the rest are the high ones.
    uint64_t last;
    std::memcpy(&last, p + n - 8, 8);
    return sum + (last >> (64 - 8 * rest));
  }
  uint64_t word = 0;
  for (size_t k = 0; k < rest; ++k) {
    word |= uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  }
  return sum + word;
}

class LinePlaces {
 public:
  LinePlaces() = default;
  LinePlaces(LinePlaces&&) noexcept = default;
  LinePlaces& operator=(LinePlaces&&) noexcept = default;

  // Adds `line`, at most 255 bytes, which lies at `offset` (below 2^56).
  void Add(uint64_t offset, std::string_view line) {
    const size_t length = line.size();
    if (free_ == 0) AddChunk();
    Chunk& chunk = chunks_.back();
    chunk.places[chunk.count++] = offset << 8 | length;
    --free_;
    bytes_ += length + 2;
    check_ += LineCheck(line);
    if (offset + length > end_) end_ = offset + length;
  }

  // Adds the places of `later` behind these, taking over their storage;
  // `later` is empty afterwards.
  void AppendPlaces(LinePlaces&& later);

  // The bytes the lines take with a CR LF each, as in a report.
  uint64_t Bytes() const { return bytes_; }
  // Where the last byte of any line lies, plus one: the text must be this
  // long at least.
  uint64_t End() const { return end_; }
  // The sum of LineCheck over the lines as they were added.
  uint64_t Check() const { return check_; }

  // The places chunk by chunk, in order: chunk k for k below ChunkCount().
  size_t ChunkCount() const { return chunks_.size(); }
  std::span<const uint64_t> ChunkPlaces(size_t k) const {
    return {chunks_[k].places.get(), chunks_[k].count};
  }
  // The most places a chunk holds.
  static constexpr size_t kMaxChunkPlaces = 4096;
  static uint64_t OffsetOf(uint64_t place) { return place >> 8; }
  static size_t LengthOf(uint64_t place) { return place & 0xFF; }
  static_assert(TextLine::kMaxBytes <= 0xFF);

 private:
  struct Chunk {
    std::unique_ptr<uint64_t[]> places;
    size_t count = 0;
  };
  // Chunks start at 4 KiB, for the many short lists of a log read in parts,
  // and double up to 32 KiB.
  static constexpr size_t kFirstChunkPlaces = 512;

  void AddChunk();

  std::vector<Chunk> chunks_;
  size_t free_ = 0;  // places left in the last chunk
  size_t next_chunk_places_ = kFirstChunkPlaces;
  uint64_t bytes_ = 0;
  uint64_t end_ = 0;
  uint64_t check_ = 0;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_TEXT_LINE_PLACES_H_
