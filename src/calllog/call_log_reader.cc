#include "calllog/call_log_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>

#include "calllog/line_format.h"
#include "calllog/line_reader.h"
#include "calllog/parallel_reader.h"
#include "calllog/read_progress.h"
#include "platform/console.h"
#include "platform/fault.h"
#include "platform/interrupt.h"
#include "platform/jobs.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

// One line on standard error, in ASCII so that it reads the same in every
// terminal: the lines were dropped as no calls, and the totals may be short.
void WarnOfMalformedLines(const LogForm& form) {
  char text[160];
  const auto count = static_cast<unsigned long long>(form.MalformedLines);
  const auto first = static_cast<unsigned long long>(form.FirstMalformedLine);
  const int n =
      count == 1
          ? std::snprintf(text, sizeof(text),
                          "zuduvora: Warnung: 1 Zeile ohne Komma an Stelle 20 "
                          "wurde uebergangen (Zeile %llu).\n",
                          first)
          : std::snprintf(text, sizeof(text),
                          "zuduvora: Warnung: %llu Zeilen ohne Komma an "
                          "Stelle 20 wurden uebergangen (die erste ist Zeile "
                          "%llu).\n",
                          count, first);
  if (n > 0) {
    platform::WriteError(
        {text, std::min(static_cast<size_t>(n), sizeof(text) - 1)});
  }
}

}  // namespace

LogForm CollectOutgoingCalls(platform::ByteSource& source,
                             CallsByMsn& outgoing_calls) {
  LineReader reader(&source);
  LogForm form;
  uint64_t line_number = 0;
  std::string_view current_line;
  while (reader.Next(&current_line)) {
    form.AddLine(current_line, ++line_number, reader.LineOffset(),
                 outgoing_calls);
  }
  return form;
}

LogRead ReadCallLog(const Path& input_path, CallsByMsn& outgoing_calls,
                    platform::MappedBytes* log_bytes) {
  platform::InputFile log;
  if (log.Open(input_path.ForSystem) != platform::OpenCode::kOk) {
    platform::WriteComposedLine(
        TextLine::kMaxBytes,
        {"Auf die Datei: ", platform::UserBytes(input_path.Shown),
         " konnte nicht zugegriffen werden!"});
    platform::WriteCause(input_path.ForSystem, log.OpenError());
    return LogRead::kNotOpened;
  }
  LogForm form;
  const int64_t size = log.RegularFileSize();
  const ParallelReadPlan plan = PlanParallelRead(size, platform::UsableCores());
  // A log that cannot be mapped is read from start to end, as a pipe is;
  // so is one longer than the address space the tool may have, whose calls
  // may still fit.
  bool mapped_log = false;
  if (plan.PartBytes > 0) {
    try {
      mapped_log = log.Map(static_cast<uint64_t>(size), log_bytes);
    } catch (const std::bad_alloc&) {
      // Nothing is mapped.
    }
  }
  if (mapped_log) {
    // The parts are read with pread all the same: a log cut while they are
    // read then ends a part short, where the mapping would read zeros on
    // the page the cut falls in.
    outgoing_calls = CallsByMsn::Placing(outgoing_calls.HighestMsnIndex);
    std::optional<SharedProgress> progress;
    if (platform::IsErrorTerminal()) progress.emplace(size);
    form = CollectOutgoingCallsInParallel(log, static_cast<uint64_t>(size),
                                          plan, outgoing_calls,
                                          progress ? &*progress : nullptr);
  } else if (platform::IsErrorTerminal()) {
    ProgressSource shown(&log, size);
    form = CollectOutgoingCalls(shown, outgoing_calls);
  } else {
    form = CollectOutgoingCalls(log, outgoing_calls);
  }
  // The progress line is gone by now: a stop signal that cut the reading
  // short ends the run here, before anything is written.
  if (platform::InterruptPending()) platform::EndByInterrupt(true);
  // A log that is shorter now than when reading began was cut under the
  // run: what was read of it may be torn.
  if (size >= 0) {
    const int64_t size_now = log.RegularFileSize();
    if (size_now < 0) {
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           {log.Path(), {}, errno});
    }
    if (size_now < size) {
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           {log.Path(), {}, 0, platform::kCutWhileRead});
    }
  }
  if (outgoing_calls.KeepsPlaces) {
    // The reports are written from the log itself.  Calls in what it grew
    // by while it was read lie beyond the mapping.
    uint64_t end = 0;
    for (const LinePlaces& places : outgoing_calls.Places) {
      end = std::max(end, places.End());
    }
    if (end > log_bytes->Bytes().size() && !log.Map(end, log_bytes)) {
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           {log.Path(), {}, errno});
    }
  }
  log.Close();
  if (form.MalformedLines > 0) WarnOfMalformedLines(form);

  platform::WriteComposedLine(
      TextLine::kMaxBytes,
      {"Die Datei: ", platform::UserBytes(input_path.Shown),
       " wurde eingelesen."});
  platform::WriteConsoleLine({});
  if (form.IsNoCallLog()) {
    platform::WriteComposedLine(
        TextLine::kMaxBytes,
        {"Die Datei: ", platform::UserBytes(input_path.Shown),
         " ist kein Verbindungsprotokoll."});
    platform::WriteConsoleLine({});
    return LogRead::kNoCallLog;
  }
  return LogRead::kRead;
}

}  // namespace zuduvora
