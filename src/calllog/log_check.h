// What reading the connection log saw besides its calls, and what it shows
// at the end.

#ifndef ZUDUVORA_CALLLOG_LOG_CHECK_H_
#define ZUDUVORA_CALLLOG_LOG_CHECK_H_

#include <cstdint>
#include <string_view>

#include "calllog/calls_by_msn.h"
#include "calllog/line_format.h"
#include "platform/console.h"
#include "platform/file.h"
#include "text/path.h"

namespace zuduvora {

// The lines that are not empty and lack the form of a call line
// (HasCallLineForm), and whether any line has that form.  Lines count from
// 1.
struct LinesSeen {
  uint64_t MalformedLines = 0;
  uint64_t FirstMalformedLine = 0;  // 0 when there is none
  bool SawCallLine = false;         // outgoing or not

  // Adds `line`, line `line_number` of the log: true for an outgoing call.
  bool AddLine(std::string_view line, uint64_t line_number) {
    if (HasCallLineForm(line)) {
      SawCallLine = true;
      return IsOutgoingCall(line);
    }
    if (!line.empty() && MalformedLines++ == 0) {
      FirstMalformedLine = line_number;
    }
    return false;
  }

  // Adds the form of `later`, the part of the log that follows these
  // `lines_before` lines.
  void Append(const LinesSeen& later, uint64_t lines_before) {
    SawCallLine = SawCallLine || later.SawCallLine;
    if (later.MalformedLines > 0) {
      if (MalformedLines == 0) {
        FirstMalformedLine = lines_before + later.FirstMalformedLine;
      }
      MalformedLines += later.MalformedLines;
    }
  }

  // Lines were there, not one of them in the form of a call line.  An
  // empty log, or one of empty lines only, is a connection log.
  bool IsNoCallLog() const { return MalformedLines > 0 && !SawCallLine; }
};

// Opens the log `input_path` into `log`: true.  Else prints "Auf die Datei:
// <input_path> konnte nicht zugegriffen werden!" and the cause on standard
// error: false.
[[nodiscard]] bool OpenCallLog(platform::Console& console,
                               const Path& input_path,
                               platform::InputFile& log);

// Once the log is read whole: warns on standard error of lines not in the
// form of a call line, with their count and the first one's number, and of
// the outgoing calls `sums` left out, with their count and indexes, then
// prints "Die Datei: <input_path> wurde eingelesen." and an empty line:
// true.  A log that IsNoCallLog adds "Die Datei: <input_path> ist kein
// Verbindungsprotokoll." and an empty line: false.
[[nodiscard]] bool ShowLogRead(platform::Console& console,
                               const Path& input_path, const LinesSeen& form,
                               const CallsByMsn& sums);

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_LOG_CHECK_H_
