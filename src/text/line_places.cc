/*
 * Grows and joins the chunked storage behind LinePlaces: Add asks for a chunk when no place is
 * free, and a joined list goes on filling the last chunk it took over.
 */
#include "text/line_places.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zuduvora {

void LinePlaces::AddChunk() {
  chunks_.push_back({std::make_unique_for_overwrite<uint64_t[]>(
                         next_chunk_places_),
                     0});
  free_ = next_chunk_places_;
  // Starting from 512, the chunks hold 512, 1024, 2048 and from then on 4096 places.
  next_chunk_places_ = std::min(2 * next_chunk_places_, kMaxChunkPlaces);
}

void LinePlaces::AppendPlaces(LinePlaces&& later) {
  // Going on with an empty list would set free_ to 0 and give up the room left in the last chunk.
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
