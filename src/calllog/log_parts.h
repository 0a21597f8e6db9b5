// The read phase: the log is read once, in parts, and each part's outgoing
// calls of the evaluated MSNs are copied into the part's own memory, per
// MSN, as report text (each line and its CR LF).  A regular file is cut at
// fixed offsets, each part read on any thread; a stream is read from start
// to end into parts of its bytes on one thread, then the parts are read for
// their lines on any.  A part lives in a slot, whose memory a later part
// uses again, so that the memory a read takes is bounded by the slots.
//
// The parts, joined in log order, give exactly what reading the log from
// start to end with LineReader gives: a part's lines are those that begin
// in it; a Ctrl-Z ends the log wherever it stands.

#ifndef ZUDUVORA_CALLLOG_LOG_PARTS_H_
#define ZUDUVORA_CALLLOG_LOG_PARTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "calllog/calls_by_msn.h"
#include "calllog/line_format.h"
#include "calllog/line_reader.h"
#include "calllog/log_check.h"
#include "calllog/read_progress.h"
#include "platform/file.h"

namespace zuduvora {

struct ReadPlan {
  uint64_t PartBytes = uint64_t{1} << 20;
  size_t Threads = 1;
  // Parts read and not yet written at once, at least 1.
  size_t Slots = 2;
  size_t BlockBytes = LineReader::kDefaultBlockBytes;  // of a part's reads
};

// How to read a log of `size` bytes (-1 when it is no regular file) with
// `cores` cores: parts of 1 to 4 MiB, several per core, and twice as many
// slots as threads; a stream in parts of 4 MiB on up to 3 threads.  Under a
// short `address_space` threads and slots are cut towards an eighth of it
// each, down to one slot and parts of one read block.
ReadPlan PlanRead(int64_t size, size_t cores, size_t address_space = SIZE_MAX);

class LogParts {
 public:
  // For the regular file `log`, read as far as it was long when reading
  // began, `size` bytes.
  LogParts(const platform::PositionedSource& log, uint64_t size,
           const ReadPlan& plan, int highest_msn_index, ReadCounter* counter);
  // For a stream: each part is first filled from it, in order.
  LogParts(platform::ByteSource& log, const ReadPlan& plan,
           int highest_msn_index, ReadCounter* counter);
  LogParts(const LogParts&) = delete;
  LogParts& operator=(const LogParts&) = delete;

  const ReadPlan& Plan() const { return plan_; }
  bool Fills() const { return stream_ != nullptr; }

  // Fills `slot` with the bytes of part `part`, the one after the part
  // filled last: true when more parts may follow.  On one thread.
  bool Fill(size_t slot, size_t part);

  enum class Made {
    kPart,  // more parts may follow
    kLast,  // the part ends the log: no later part holds a line of it
    kNone,  // the log has no such part
  };
  // Reads the lines of part `part` into `slot`; threads at once take
  // different slots.  A read error or exhausted memory raises that fault.
  Made Make(size_t slot, size_t part);

  // Index n's calls in the part in `slot`, as report text, in pieces.
  std::span<const std::string_view> Calls(size_t slot, int n) const {
    return slots_[slot].Pieces[n];
  }
  // The most pieces Calls gives.
  size_t MostPieces() const;
  uint64_t CallBytes(size_t slot, int n) const { return slots_[slot].Bytes[n]; }

  // Adds the part in `slot` to the log's sums and form; for every part in
  // log order.  The slot is then free for Fill or Make.
  void Join(size_t slot);

  // Whole once every part is joined.
  const CallsByMsn& Sums() const { return sums_; }
  const LinesSeen& Form() const { return form_; }
  // The lines of the log: none for no bytes, a lone byte-order mark or a
  // Ctrl-Z at the start.
  uint64_t Lines() const { return lines_; }

 private:
  struct Slot {
    // Copies `line` and a CR LF into index n's calls.
    void AddCall(int n, std::string_view line);
    // Empties the slot, keeping its memory.
    void Clear(int highest_msn_index);

    CallsByMsn Sums;
    LinesSeen Form;        // line numbers counted from the part's first line
    uint64_t Lines = 0;    // that begin in the part
    bool EndsLog = false;  // a Ctrl-Z or the end of the log lies in it
    std::array<std::vector<std::string_view>, kMsnIndexCount> Pieces;
    std::array<uint64_t, kMsnIndexCount> Bytes{};
    // Chunks of kChunkBytes, the first UsedChunks of them in use.
    std::vector<std::unique_ptr<char[]>> Chunks;
    size_t UsedChunks = 0;
    std::array<char*, kMsnIndexCount> Free{};
    std::array<size_t, kMsnIndexCount> Left{};
    // A stream's raw bytes of the part, from offset RawFrom on.
    std::unique_ptr<char[]> Raw;
    uint64_t RawFrom = 0;
    size_t RawSize = 0;
  };

  const platform::PositionedSource* log_ = nullptr;
  platform::ByteSource* stream_ = nullptr;
  uint64_t size_ = 0;  // of a regular file when reading began
  ReadPlan plan_;
  ReadCounter* counter_;
  std::vector<Slot> slots_;
  // The bytes of the last part filled that the next one begins with.
  std::vector<char> carry_;
  bool stream_ended_ = false;
  CallsByMsn sums_;
  LinesSeen form_;
  uint64_t lines_ = 0;
  bool joined_end_ = false;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_LOG_PARTS_H_
