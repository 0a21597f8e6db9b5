// The read phase: reads the connection log once, start to end, and keeps the
// lines of outgoing calls in file order.

#ifndef ZUDUVORA_CALLLOG_CALL_LOG_READER_H_
#define ZUDUVORA_CALLLOG_CALL_LOG_READER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calllog/calls_by_msn.h"
#include "calllog/line_format.h"
#include "platform/file.h"
#include "text/line_list.h"
#include "text/path.h"

namespace zuduvora {

// What reading saw besides the calls: lines that are not empty and lack the
// form of a call line (HasCallLineForm), and whether any line has that form.
// Lines count from 1, as the reader yields them.
struct LogForm {
  uint64_t MalformedLines = 0;
  uint64_t FirstMalformedLine = 0;  // 0 when there is none
  // A line in the form of a call line, outgoing or not, was seen.  The
  // parallel read does not join it from its parts and leaves it false.
  bool SawCallLine = false;

  // Adds `line`, line `line_number` of the log, at `offset` in it: an
  // outgoing call goes to `outgoing_calls`, a line not in the form of a call
  // line is counted.
  void AddLine(std::string_view line, uint64_t line_number, uint64_t offset,
               CallsByMsn& outgoing_calls) {
    if (IsOutgoingCall(line)) {
      outgoing_calls.Add(line, offset);
      SawCallLine = true;
    } else if (!line.empty()) {
      if (HasCallLineForm(line)) {
        SawCallLine = true;
      } else if (MalformedLines++ == 0) {
        FirstMalformedLine = line_number;
      }
    }
  }

  // Lines were there, and not one of them in the form of a call line: the
  // file is no connection log.  An empty log, or one of empty lines only, is.
  bool IsNoCallLog() const { return MalformedLines > 0 && !SawCallLine; }
};

// How the read phase ended.
enum class LogRead {
  kRead,       // the calls are collected
  kNotOpened,  // the log cannot be opened
  kNoCallLog,  // the log holds lines, none of them in the form of a call line
};

// Appends every outgoing-call line of `source` to `outgoing_calls` and
// counts, in the same pass, the lines not in the form of a call line.
LogForm CollectOutgoingCalls(platform::ByteSource& source,
                             CallsByMsn& outgoing_calls);

// Opens the log `input_path` and collects its outgoing calls into the empty
// `outgoing_calls` -- for a large regular file only where they lie in it,
// with the log mapped into `log_bytes` -- then prints "Die Datei: <input_path> wurde eingelesen."
// and an empty line: kRead.  Before that line, when the log held lines not in
// the form of a call line, it warns on standard error with their count and
// the first one's number; while the log is read for longer than half a
// second and standard error is a terminal, a progress line is shown there
// and erased at the end.  A log that is no connection log (LogForm::
// IsNoCallLog) adds "Die Datei: <input_path> ist kein
// Verbindungsprotokoll." and an empty line: kNoCallLog.  When the log cannot
// be opened it prints "Auf die Datei: <input_path> konnte nicht zugegriffen
// werden!" and the cause on standard error: kNotOpened.  The run ends after
// either refusal.  A read error raises the input/output fault.
[[nodiscard]] LogRead ReadCallLog(const Path& input_path,
                                  CallsByMsn& outgoing_calls,
                                  platform::MappedBytes* log_bytes);

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_CALL_LOG_READER_H_
