/*
 * Frames the reading of the connection log: OpenCallLog runs before it, ShowLogRead after it. In
 * between, the lines are tallied in a LinesSeen and a CallsByMsn, which ShowLogRead only reads, so
 * both must be complete by then. Warnings go to standard error through Warn, while the outcome
 * goes to the console.
 */
#include "calllog/log_check.h"

#include <cstdarg>
#include <cstdio>

#include "text/text_line.h"

namespace zuduvora {
namespace {

// Writes one line on standard error, as printf formats it, in ASCII so
// that it reads the same in every terminal.
[[gnu::format(printf, 1, 2)]] void Warn(const char* format, ...) {
  char text[160];
  va_list values;
  va_start(values, format);
  const int n = std::vsnprintf(text, sizeof(text), format, values);
  va_end(values);
  // vsnprintf returns the length the full text would have had, which can exceed the buffer, so the
  // count is capped at the 159 bytes really stored; a negative result is an error and writes
  // nothing.
  if (n > 0) {
    platform::WriteError(
        {text, std::min(static_cast<size_t>(n), sizeof(text) - 1)});
  }
}

// The lines were dropped as no calls, and the totals may be short.
void WarnOfMalformedLines(const LinesSeen& form) {
  // One line gives "1 Zeile ... wurde uebergangen (Zeile 5)", three give "3 Zeilen ... wurden
  // uebergangen (die erste ist Zeile 5)".
  const bool one = form.MalformedLines == 1;
  Warn(
      "zuduvora: Warnung: %llu Zeile%s ohne Komma an Stelle 20 %s "
      "uebergangen (%sZeile %llu).\n",
      static_cast<unsigned long long>(form.MalformedLines), one ? "" : "n",
      one ? "wurde" : "wurden", one ? "" : "die erste ist ",
      static_cast<unsigned long long>(form.FirstMalformedLine));
}

// How many outgoing calls had an index of no report evaluated, and which
// indexes.
void WarnOfCallsLeftOut(const CallsByMsn& sums) {
  uint64_t count = 0;
  // Each index takes one digit and at most two bytes of separator. No terminating null is stored,
  // hence the explicit length for %.*s.
  char indexes[3 * kMsnIndexCount];
  size_t used = 0;
  for (int n = sums.HighestMsnIndex + 1; n < kMsnIndexCount; ++n) {
    if (sums.LeftOut[n] == 0) continue;
    count += sums.LeftOut[n];
    if (used > 0) {
      indexes[used++] = ',';
      indexes[used++] = ' ';
    }
    indexes[used++] = static_cast<char>('0' + n);
  }
  // Past this point at least one index is in the list. With 7 as the highest index, two calls of
  // index 8 and one of 9 give a count of 3 and the list "8, 9".
  if (count == 0) return;
  Warn(
      "zuduvora: %llu abgehende %s mit MSN-Index ab %d ausgelassen "
      "(MSN-Index %.*s).\n",
      static_cast<unsigned long long>(count),
      count == 1 ? "Verbindung" : "Verbindungen", sums.HighestMsnIndex + 1,
      static_cast<int>(used), indexes);
}

}  // namespace

bool OpenCallLog(platform::Console& console, const Path& input_path,
                 platform::InputFile& log) {
  const platform::Status open = log.Open(input_path.ForSystem);
  if (open.ok()) {
    // Without this hint a run waiting for typed input would look hung.
    if (input_path.ForSystem == "-" && platform::IsInputTerminal()) {
      platform::WriteError(
          "zuduvora: lese das Protokoll vom Terminal; Strg-D beendet die "
          "Eingabe.\n");
    }
    return true;
  }
  console.WriteLine({"Auf die Datei: ", platform::UserBytes(input_path.Shown),
                     " konnte nicht zugegriffen werden!"},
                    TextLine::kMaxBytes);
  platform::WriteCause(input_path.ForSystem, open.error());
  return false;
}

bool ShowLogRead(platform::Console& console, const Path& input_path,
                 const LinesSeen& form, const CallsByMsn& sums) {
  if (form.MalformedLines > 0) WarnOfMalformedLines(form);
  WarnOfCallsLeftOut(sums);
  console.WriteLine({"Die Datei: ", platform::UserBytes(input_path.Shown),
                     " wurde eingelesen."},
                    TextLine::kMaxBytes);
  console.WriteLine({});
  // Tested only after the line above, so a refused log is still reported as read first.
  if (form.IsNoCallLog()) {
    console.WriteLine({"Die Datei: ", platform::UserBytes(input_path.Shown),
                       " ist kein Verbindungsprotokoll."},
                      TextLine::kMaxBytes);
    console.WriteLine({});
    return false;
  }
  return true;
}

}  // namespace zuduvora
