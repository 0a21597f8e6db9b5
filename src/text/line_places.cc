#include "text/line_places.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zuduvora {

uint64_t LineCheck(std::string_view line) {
  // Eight bytes at a time, each step mixed in by a multiplication; the last
  // few bytes padded with zeros, the length mixed in first so that padding
  // tells.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ line.size();
  size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, line.data() + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  uint64_t rest = 0;
  if (i < line.size()) std::memcpy(&rest, line.data() + i, line.size() - i);
  h = (h ^ rest) * 0x94D049BB133111EBull;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

void LinePlaces::AddChunk() {
  chunks_.push_back({std::make_unique_for_overwrite<uint64_t[]>(
                         next_chunk_places_),
                     0});
  free_ = next_chunk_places_;
  next_chunk_places_ = std::min(2 * next_chunk_places_, kMaxChunkPlaces);
}

void LinePlaces::AppendPlaces(LinePlaces&& later) {
  if (later.chunks_.empty()) return;
  chunks_.reserve(chunks_.size() + later.chunks_.size());
  for (Chunk& chunk : later.chunks_) chunks_.push_back(std::move(chunk));
  // Adding goes on in the later list's last chunk.
  free_ = later.free_;
  next_chunk_places_ = std::max(next_chunk_places_, later.next_chunk_places_);
  bytes_ += later.bytes_;
  check_ += later.check_;
  end_ = std::max(end_, later.end_);
  later = LinePlaces();
}

}  // namespace zuduvora
