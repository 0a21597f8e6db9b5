// The read phase for a large regular file: the log is cut into parts at
// fixed offsets, each part's calls are read and filed on a thread of their
// own, and the parts are joined in log order without copying.  The calls
// are not copied at all: only where they lie in the log is kept, and the
// reports are written from the log itself.
//
// What it gives is exactly what reading the log from start to end gives:
// the lines are those of LineReader, a part's lines being those that begin
// in it; a Ctrl-Z ends the log wherever it stands; the sums follow the calls
// in log order; lines are counted across the whole log.

#ifndef ZUDUVORA_CALLLOG_PARALLEL_READER_H_
#define ZUDUVORA_CALLLOG_PARALLEL_READER_H_

#include <cstddef>
#include <cstdint>

#include "calllog/call_log_reader.h"
#include "calllog/calls_by_msn.h"
#include "calllog/line_reader.h"
#include "calllog/read_progress.h"
#include "platform/file.h"

namespace zuduvora {

struct ParallelReadPlan {
  uint64_t PartBytes = 0;  // 0: read the log from start to end instead
  size_t Threads = 1;
  size_t BlockBytes = LineReader::kDefaultBlockBytes;  // of each part's reads
};

// How to read a log of `size` bytes (-1 when it is no regular file) with
// `cores` cores: from start to end, the calls copied, for pipes, devices and
// small logs, where threads would cost more than they save; else in parts
// of a few MiB at least, several per thread so that a slow one holds up
// little, or in one part on one core.
ParallelReadPlan PlanParallelRead(int64_t size, size_t cores);

// Files every outgoing-call line of `log`, `size` bytes long when reading
// began, into the empty `outgoing_calls`, which keeps places, reading parts of `plan.PartBytes`
// on `plan.Threads` threads, and counts the lines not in the form of a call
// line, as CollectOutgoingCalls does.  The last part reads on to the end of
// the file, however far it has grown.  Tells `counter`, when not null, of
// the bytes read, each byte of the file once.  A read error or exhausted
// memory in a part before the end of the log raises that fault here.
LogForm CollectOutgoingCallsInParallel(const platform::PositionedSource& log,
                                       uint64_t size,
                                       const ParallelReadPlan& plan,
                                       CallsByMsn& outgoing_calls,
                                       ReadCounter* counter);

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_PARALLEL_READER_H_
