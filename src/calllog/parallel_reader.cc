#include "calllog/parallel_reader.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <string_view>
#include <vector>

#include "calllog/line_format.h"
#include "platform/fault.h"
#include "platform/interrupt.h"
#include "platform/jobs.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

// Below this a log is read from start to end: a few milliseconds of work.
constexpr int64_t kParallelMinBytes = int64_t{2} << 20;
constexpr uint64_t kMinPartBytes = uint64_t{1} << 20;
constexpr size_t kPartsPerThread = 4;

// The bytes of the log from `from` to `limit`, read at their offsets.  A
// read at `limit` reads nothing, as at the end of the file.
class PartSource final : public platform::ByteSource {
 public:
  // Counts to `counter` the bytes read of [counted_from, counted_to).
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
    if (position_ >= limit_ || platform::InterruptPending()) return 0;
    const size_t n = log_.ReadAt(
        buffer,
        static_cast<size_t>(std::min<uint64_t>(capacity, limit_ - position_)),
        position_);
    if (n == 0 && !at_file_end_) {
      at_file_end_ = true;
      file_end_ = position_;
    }
    if (counter_ != nullptr) {
      const uint64_t from = std::max(position_, counted_from_);
      const uint64_t to = std::min(position_ + n, counted_to_);
      if (from < to) counter_->Count(static_cast<size_t>(to - from));
    }
    position_ += n;
    return n;
  }

  // The file ended before `limit`, at FileEnd().
  bool AtFileEnd() const { return at_file_end_; }
  uint64_t FileEnd() const { return file_end_; }

 private:
  const platform::PositionedSource& log_;
  uint64_t position_;
  const uint64_t limit_;
  const uint64_t counted_from_;
  const uint64_t counted_to_;
  ReadCounter* const counter_;
  bool at_file_end_ = false;
  uint64_t file_end_ = 0;
};

struct PartResult {
  explicit PartResult(int highest_msn_index)
      : Calls(CallsByMsn::Placing(highest_msn_index)) {}

  CallsByMsn Calls;
  LogForm Form;         // line numbers counted from the part's first line
  uint64_t Lines = 0;   // that begin in the part
  bool EndsLog = false; // a Ctrl-Z or the end of the file lies in the part
  uint64_t FileEnd = kUnbounded;  // where the part's reading met the end
  std::exception_ptr Error;
};

// Reads the lines that begin in [begin, end) into `part`; true when a
// Ctrl-Z in the part ends the log.
bool ReadPart(const platform::PositionedSource& log, uint64_t begin,
              uint64_t end, size_t block_bytes, ReadCounter* counter,
              PartResult& part) {
  // A part after the first is read from the byte before it: the line that
  // byte ends or belongs to is the part before's, and is passed over; the
  // next line read is this part's first, whatever kind of line end came
  // before it.  A line of this part that goes on past its end is cut at 255
  // bytes at the latest, so the reads stop soon after the end.
  const uint64_t from = begin == 0 ? 0 : begin - 1;
  const uint64_t limit =
      end == kUnbounded ? kUnbounded : end + TextLine::kMaxBytes + 1;
  PartSource bytes(log, from, limit, begin, end, counter);
  LineReader reader(&bytes, block_bytes);
  std::string_view line;
  bool more = reader.Next(&line);
  if (begin > 0 && more) more = reader.Next(&line);
  for (; more; more = reader.Next(&line)) {
    if (from + reader.LineOffset() >= end) return false;  // the next part's
    part.Form.AddLine(line, ++part.Lines, from + reader.LineOffset(),
                      part.Calls);
  }
  // A Ctrl-Z past the end is the next part's to find.
  if (reader.EndedAtCtrlZ()) {
    part.EndsLog = from + reader.CtrlZOffset() < end;
    return part.EndsLog;
  }
  part.EndsLog = bytes.AtFileEnd();
  if (part.EndsLog) part.FileEnd = bytes.FileEnd();
  return false;
}

}  // namespace

ParallelReadPlan PlanParallelRead(int64_t size, size_t cores) {
  ParallelReadPlan plan;
  if (size < kParallelMinBytes) return plan;
  const uint64_t bytes = static_cast<uint64_t>(size);
  if (cores < 2) {
    // One part: read as from start to end, the calls left in the log all
    // the same.
    plan.PartBytes = bytes;
    return plan;
  }
  plan.Threads = cores;
  plan.PartBytes = std::max(
      kMinPartBytes, (bytes + cores * kPartsPerThread - 1) /
                         (cores * kPartsPerThread));
  return plan;
}

LogForm CollectOutgoingCallsInParallel(const platform::PositionedSource& log,
                                       uint64_t size,
                                       const ParallelReadPlan& plan,
                                       CallsByMsn& outgoing_calls,
                                       ReadCounter* counter) {
  const uint64_t part_bytes = std::max<uint64_t>(plan.PartBytes, 1);
  const size_t parts =
      static_cast<size_t>(std::max<uint64_t>(1, (size + part_bytes - 1) / part_bytes));
  std::vector<PartResult> results;
  results.reserve(parts);
  for (size_t i = 0; i < parts; ++i) {
    results.emplace_back(outgoing_calls.HighestMsnIndex);
  }

  // The first part known to hold a Ctrl-Z: the parts after it need no
  // reading.  (Those after a part that reaches the end of the file lie in
  // its last line and are read, so that every byte counts once.)
  std::atomic<size_t> first_end{parts};
  auto read_part = [&](size_t i) {
    if (first_end.load(std::memory_order_relaxed) < i) return;
    PartResult& part = results[i];
    bool ctrl_z;
    try {
      ctrl_z = ReadPart(log, i * part_bytes,
                        i + 1 == parts ? kUnbounded : (i + 1) * part_bytes,
                        plan.BlockBytes, counter, part);
    } catch (...) {
      part.Error = std::current_exception();
      return;
    }
    if (ctrl_z) {
      size_t known = first_end.load(std::memory_order_relaxed);
      while (i < known && !first_end.compare_exchange_weak(known, i)) {
      }
    }
  };
  platform::RunJobs(parts, plan.Threads, read_part);

  LogForm form;
  uint64_t lines_before = 0;
  for (PartResult& part : results) {
    if (part.Error) std::rethrow_exception(part.Error);
    // A part met the file's end before the size reading began with: the log
    // was cut while it was read, and may have grown again since, so that its
    // size at the end says nothing.  A stop signal cuts the reading short
    // too; the caller ends the run for that.
    if (part.FileEnd < size && !platform::InterruptPending()) {
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           {log.Path(), {}, 0, platform::kCutWhileRead});
    }
    outgoing_calls.AppendCalls(part.Calls);
    form.SawCallLine = form.SawCallLine || part.Form.SawCallLine;
    if (part.Form.MalformedLines > 0) {
      if (form.MalformedLines == 0) {
        form.FirstMalformedLine = lines_before + part.Form.FirstMalformedLine;
      }
      form.MalformedLines += part.Form.MalformedLines;
    }
    lines_before += part.Lines;
    if (part.EndsLog) break;
  }
  return form;
}

}  // namespace zuduvora
