#include "calllog/log_parts.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "calllog/line_format.h"
#include "platform/stop_signals.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

constexpr uint64_t kMinPartBytes = uint64_t{1} << 20;
constexpr uint64_t kMaxPartBytes = uint64_t{4} << 20;
constexpr size_t kPartsPerThread = 4;
constexpr size_t kStreamThreads = 3;
// Large enough for few pieces a write, small enough that the half-filled
// last chunk of each MSN costs little.
constexpr size_t kChunkBytes = size_t{64} << 10;
// How far past its end a part is read at most: the rest of a line cut at
// 255 bytes, and in the first part a byte-order mark before it.
constexpr uint64_t kOverrun = TextLine::kMaxBytes + 1 + LineReader::kBomBytes;

// The bytes of the log from `from` to `limit`, read at their offsets.  A
// read at `limit` reads nothing, as at the end of the file.
class PartSource final : public platform::ByteSource {
 public:
  // Counts the bytes read of [counted_from, counted_to).
  PartSource(const platform::PositionedSource& log, uint64_t from,
             uint64_t limit, uint64_t counted_from, uint64_t counted_to,
             ReadCounter* counter)
      : log_(log),
        position_(from),
        limit_(limit),
        counted_from_(counted_from),
        counted_to_(counted_to),
        counter_(counter) {}

  size_t Read(char* buffer, size_t capacity) override {
    // A stop signal ends every part's reading; the run then ends.
    if (position_ >= limit_ || platform::StopSignalPending()) return 0;
    const size_t n = log_.ReadAt(
        buffer,
        static_cast<size_t>(std::min<uint64_t>(capacity, limit_ - position_)),
        position_);
    if (counter_ != nullptr) {
      const uint64_t from = std::max(position_, counted_from_);
      const uint64_t to = std::min(position_ + n, counted_to_);
      if (from < to) counter_->Count(static_cast<size_t>(to - from));
    }
    position_ += n;
    return n;
  }

 private:
  const platform::PositionedSource& log_;
  uint64_t position_;
  const uint64_t limit_;
  const uint64_t counted_from_;
  const uint64_t counted_to_;
  ReadCounter* const counter_;
};

// Reads into `part` the lines of `reader`, which reads the log from offset
// `from` on, that begin in [begin, end): true when the reader ran out of
// bytes before it met the end or a Ctrl-Z.  A part after the first is read
// from the byte before it: the line that byte ends or belongs to is the
// part before's, and is passed over.
template <typename Part>
bool ReadLines(LineReader& reader, uint64_t from, uint64_t begin, uint64_t end,
               Part& part) {
  std::string_view line;
  bool more = reader.Next(&line);
  if (begin > 0 && more) more = reader.Next(&line);
  for (; more; more = reader.Next(&line)) {
    if (from + reader.LineOffset() >= end) return false;  // the next part's
    if (part.Form.AddLine(line, ++part.Lines)) {
      const int n = part.Sums.Sum(line);
      if (n >= 0) part.AddCall(n, line);
    }
  }
  // A Ctrl-Z past the end is the next part's to find.
  if (reader.EndedAtCtrlZ()) part.EndsLog = from + reader.CtrlZOffset() < end;
  return !reader.EndedAtCtrlZ();
}

}  // namespace

ReadPlan PlanRead(int64_t size, size_t cores, size_t address_space) {
  ReadPlan plan;
  cores = std::max<size_t>(cores, 1);
  // A thread's stack and a slot (a part's calls, and a stream's bytes) are
  // address space.
  constexpr size_t kStackBytes = size_t{8} << 20;
  const size_t eighth = address_space / 8;
  cores = std::clamp<size_t>(eighth / kStackBytes, 1, cores);
  if (size >= 0) {
    const uint64_t bytes = static_cast<uint64_t>(size);
    plan.PartBytes = std::clamp<uint64_t>(
        (bytes + cores * kPartsPerThread - 1) / (cores * kPartsPerThread),
        kMinPartBytes, kMaxPartBytes);
    const uint64_t parts =
        std::max<uint64_t>(1, (bytes + plan.PartBytes - 1) / plan.PartBytes);
    plan.Threads = static_cast<size_t>(std::min<uint64_t>(cores, parts));
  } else {
    plan.PartBytes = kMaxPartBytes;
    plan.Threads = std::min(cores, kStreamThreads);
  }
  plan.Slots = 2 * plan.Threads;
  auto slot_bytes = [&] {
    return static_cast<size_t>(2 * plan.PartBytes) +
           kMsnIndexCount * kChunkBytes;
  };
  while (plan.Slots > 1 && plan.Slots * slot_bytes() > eighth) --plan.Slots;
  while (plan.PartBytes > LineReader::kDefaultBlockBytes &&
         slot_bytes() > eighth) {
    plan.PartBytes /= 2;
  }
  return plan;
}

size_t LogParts::MostPieces() const {
  // Every chunk but the last holds more than kChunkBytes - 257 bytes, and
  // the calls' text is less than twice the part's bytes (a call and its
  // line end take 25 bytes at least, 26 as text).
  return static_cast<size_t>(2 * (plan_.PartBytes + kOverrun) /
                             (kChunkBytes - TextLine::kMaxBytes - 2)) +
         1;
}

void LogParts::Slot::AddCall(int n, std::string_view line) {
  const size_t size = line.size();
  if (Left[n] < size + 2) {
    if (UsedChunks == Chunks.size()) {
      Chunks.push_back(std::make_unique_for_overwrite<char[]>(kChunkBytes));
    }
    Free[n] = Chunks[UsedChunks++].get();
    Left[n] = kChunkBytes;
    Pieces[n].emplace_back(Free[n], 0);
  }
  char* const to = Free[n];
  std::memcpy(to, line.data(), size);
  to[size] = '\r';
  to[size + 1] = '\n';
  std::string_view& piece = Pieces[n].back();
  piece = {piece.data(), piece.size() + size + 2};
  Free[n] += size + 2;
  Left[n] -= size + 2;
  Bytes[n] += size + 2;
}

void LogParts::Slot::Clear(int highest_msn_index) {
  Sums = CallsByMsn(highest_msn_index);
  Form = LinesSeen();
  Lines = 0;
  EndsLog = false;
  for (std::vector<std::string_view>& pieces : Pieces) pieces.clear();
  Bytes = {};
  Free = {};
  Left = {};
  UsedChunks = 0;
}

LogParts::LogParts(const platform::PositionedSource& log, uint64_t size,
                   const ReadPlan& plan, int highest_msn_index,
                   ReadCounter* counter)
    : log_(&log),
      size_(size),
      plan_(plan),
      counter_(counter),
      slots_(plan.Slots),
      sums_(highest_msn_index) {}

LogParts::LogParts(platform::ByteSource& log, const ReadPlan& plan,
                   int highest_msn_index, ReadCounter* counter)
    : stream_(&log),
      plan_(plan),
      counter_(counter),
      slots_(plan.Slots),
      sums_(highest_msn_index) {
  carry_.reserve(kOverrun + 1);
}

bool LogParts::Fill(size_t slot, size_t part) {
  Slot& into = slots_[slot];
  const uint64_t part_bytes = plan_.PartBytes;
  const size_t capacity = static_cast<size_t>(part_bytes + kOverrun + 1);
  if (into.Raw == nullptr) {
    into.Raw = std::make_unique_for_overwrite<char[]>(capacity);
  }
  // The part holds its bytes, the byte before them and those its last line
  // may run on into, which the part before read already.
  const uint64_t begin = part * part_bytes;
  into.RawFrom = begin == 0 ? 0 : begin - 1;
  const size_t wanted =
      static_cast<size_t>(begin + part_bytes + kOverrun - into.RawFrom);
  size_t size = 0;
  if (part > 0) {
    size = std::min(carry_.size(), wanted);
    std::memcpy(into.Raw.get(), carry_.data(), size);
  }
  while (size < wanted && !stream_ended_) {
    const size_t n = stream_->Read(into.Raw.get() + size, wanted - size);
    if (n == 0) {
      stream_ended_ = true;
    } else if (counter_ != nullptr) {
      counter_->Count(n);
    }
    size += n;
  }
  into.RawSize = size;
  // The next part begins with the byte before it.
  const uint64_t next_from = begin + part_bytes - 1;
  carry_.clear();
  if (into.RawFrom + size > next_from) {
    const size_t at = static_cast<size_t>(next_from - into.RawFrom);
    carry_.insert(carry_.end(), into.Raw.get() + at, into.Raw.get() + size);
  }
  return into.RawFrom + size > begin + part_bytes;
}

LogParts::Made LogParts::Make(size_t slot, size_t part) {
  Slot& into = slots_[slot];
  into.Clear(sums_.HighestMsnIndex);
  const uint64_t part_bytes = plan_.PartBytes;
  const uint64_t begin = part * part_bytes;
  if (stream_ != nullptr) {
    LineReader reader(into.Raw.get(), into.RawSize, begin == 0);
    // A part in whose last line the stream ends is followed by one that
    // holds no line.
    ReadLines(reader, into.RawFrom, begin, begin + part_bytes, into);
    return into.EndsLog ? Made::kLast : Made::kPart;
  }
  const uint64_t parts =
      std::max<uint64_t>(1, (size_ + part_bytes - 1) / part_bytes);
  if (part >= parts) return Made::kNone;
  // The log is read only to size_: bytes it grew by are no part.  A line
  // that goes on past the part's end is cut at 255 bytes, so the reads stop
  // soon after the end.
  const uint64_t end = part + 1 == parts ? size_ : begin + part_bytes;
  const uint64_t from = begin == 0 ? 0 : begin - 1;
  PartSource bytes(*log_, from, std::min(end + kOverrun, size_), begin, end,
                   counter_);
  LineReader reader(&bytes, plan_.BlockBytes, /*at_log_start=*/begin == 0);
  if (ReadLines(reader, from, begin, end, into)) into.EndsLog = end == size_;
  return into.EndsLog ? Made::kLast : Made::kPart;
}

void LogParts::Join(size_t slot) {
  Slot& part = slots_[slot];
  if (joined_end_) return;
  sums_.AppendSums(part.Sums);
  form_.Append(part.Form, lines_);
  lines_ += part.Lines;
  joined_end_ = part.EndsLog;
}

}  // namespace zuduvora
