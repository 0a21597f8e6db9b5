// The read phase: the log is read once, in parts, and each part's outgoing
// calls of the evaluated MSNs are copied at once into memory of the part's
// own, per MSN, ready to be written as report text (each line and its CR LF).
//
// A regular file is cut into parts at fixed offsets, each read with pread
// on whichever thread takes it; a pipe or a device is read from start to
// end into parts of its bytes, one after the other, on the caller's thread,
// and the parts are then read for their lines on any thread.  A part lives
// in a slot, whose memory is kept and used again by a later part once the
// part's calls are written, so that the memory a read takes is bounded by
// the slots, not by the log.
//
// What the parts give, joined in log order, is exactly what reading the log
// from start to end with LineReader gives: a part's lines are those
// that begin in it; a Ctrl-Z ends the log wherever it stands; the sums
// follow the calls in log order; lines are counted across the whole log.

#ifndef ZUDUVORA_CALLLOG_LOG_PARTS_H_
#define ZUDUVORA_CALLLOG_LOG_PARTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "calllog/log_check.h"
#include "calllog/calls_by_msn.h"
#include "calllog/line_format.h"
#include "calllog/line_reader.h"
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
// `cores` cores: parts of 1 to 4 MiB, several per core, so that a slow one
// holds up little, and twice as many slots as threads; a stream in parts of
// 4 MiB on up to 3 threads.  Where the process
// may have only `address_space` bytes, threads and slots take an eighth of
// it each at most, and the parts shrink to fit.
ReadPlan PlanRead(int64_t size, size_t cores, size_t address_space = SIZE_MAX);

class LogParts {
 public:
  // For the regular file `log`, `size` bytes long when reading began: its
  // parts are read at their offsets, the last one on to the end of the
  // file, however far it has grown; with `reads_on` false only to `size`
  // (a log that is one of the reports grows by the run's own block).
  LogParts(const platform::PositionedSource& log, uint64_t size,
           const ReadPlan& plan, int highest_msn_index, ReadCounter* counter,
           bool reads_on = true);
  // For `log` read from start to end (a pipe): each part is first filled
  // from it, in order.
  LogParts(platform::ByteSource& log, const ReadPlan& plan,
           int highest_msn_index, ReadCounter* counter);
  LogParts(const LogParts&) = delete;
  LogParts& operator=(const LogParts&) = delete;

  const ReadPlan& Plan() const { return plan_; }
  // Whether each part must be filled before it is made.
  bool Fills() const { return stream_ != nullptr; }

  // Fills slot `slot` with the bytes of part `part` of the stream, the
  // part after the one filled last (the first is 0): true when more parts
  // may follow.  One at a time, on the thread that reads the stream.
  bool Fill(size_t slot, size_t part);

  enum class Made {
    kPart,  // more parts may follow
    kLast,  // the part ends the log: no later part holds a line of it
    kNone,  // the log has no such part
  };
  // Reads the lines of part `part` into slot `slot` (filled first, for a
  // stream).  Slots and parts differ between threads at once.  A read error
  // or exhausted memory raises that fault.
  Made Make(size_t slot, size_t part);

  // Index n's calls in the part in `slot`, as report text: pieces in order.
  std::span<const std::string_view> Calls(size_t slot, int n) const {
    return slots_[slot].Pieces[n];
  }
  // The most pieces Calls gives.
  size_t MostPieces() const;
  uint64_t CallBytes(size_t slot, int n) const { return slots_[slot].Bytes[n]; }

  // Adds the part in `slot` to the log's sums, its count of lines and its
  // form; for every part in log order, up to the one that ends the log.
  void Join(size_t slot);
  // Empties `slot`, keeping its memory for the next part.
  void Free(size_t slot);

  // Once every part is joined: the sums of the calls, in log order.
  const CallsByMsn& Sums() const { return sums_; }
  const LinesSeen& Form() const { return form_; }
  // A part met the file's end before the size it had when reading began:
  // the log was cut while it was read (it may have grown again since).
  bool CutWhileRead() const { return cut_; }

 private:
  struct Slot {
    explicit Slot(int highest_msn_index) : Sums(highest_msn_index) {}
    // Copies `line` into index n's calls, with its CR LF.
    void AddCall(int n, std::string_view line);
    void Clear();

    CallsByMsn Sums;       // of the part
    LinesSeen Form;        // line numbers counted from the part's first line
    uint64_t Lines = 0;    // that begin in the part
    bool EndsLog = false;  // a Ctrl-Z or the end of the file lies in it
    uint64_t FileEnd = UINT64_MAX;  // where its reading met the end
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
  uint64_t read_limit_ = UINT64_MAX;  // where the last part stops at the latest
  ReadPlan plan_;
  ReadCounter* counter_;
  std::vector<Slot> slots_;
  // The bytes of the stream read into the last part filled that later parts
  // begin with.
  std::vector<char> carry_;
  bool stream_ended_ = false;
  CallsByMsn sums_;
  LinesSeen form_;
  uint64_t lines_ = 0;
  bool joined_end_ = false;
  bool cut_ = false;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_LOG_PARTS_H_
