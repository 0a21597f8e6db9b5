#include "calllog/call_log_reader.h"

#include "calllog/line_format.h"
#include "calllog/line_reader.h"
#include "platform/console.h"
#include "platform/fault.h"
#include "text/text_line.h"

namespace zuduvora {

void OutgoingCallList::Add(std::string_view line) {
  // A well-formed call has at least seven commas, which one scan finds; the
  // field rules for short lines apply otherwise.
  size_t commas[7];
  int32_t msn_index;
  int32_t units;
  if (FindCommas(line, commas, 7) == 7) {
    msn_index = MsnIndexOfRest(line.substr(commas[2] + 1));
    units = ReadNumber(line.substr(commas[5] + 1, commas[6] - commas[5] - 1));
  } else {
    std::string_view rest = SkipFields(line, 3);
    msn_index = MsnIndexOfRest(rest);
    units = ChargeUnitsOf(SkipFields(rest, 3));
  }
  if (!platform::AddChecked(ChargeTotals[msn_index], units)) {
    TotalOverflowed[msn_index] = true;
  }
  ByMsnIndex[msn_index].Append(line);
}

size_t OutgoingCallList::Count() const {
  size_t count = 0;
  for (const LineList& calls : ByMsnIndex) count += calls.Count();
  return count;
}

void CollectOutgoingCalls(platform::ByteSource& source,
                          OutgoingCallList& outgoing_calls) {
  LineReader reader(&source);
  std::string_view current_line;
  while (reader.Next(&current_line)) {
    if (IsOutgoingCall(current_line)) outgoing_calls.Add(current_line);
  }
}

bool ReadCallLog(std::string_view input_path, std::string_view input_as_typed,
                 OutgoingCallList& outgoing_calls) {
  platform::InputFile log;
  if (log.Open(input_as_typed) != platform::OpenCode::kOk) {
    platform::WriteComposedLine(
        TextLine::kMaxBytes, {"Auf die Datei: ", platform::UserBytes(input_path),
                              " konnte nicht zugegriffen werden!"});
    return false;
  }
  CollectOutgoingCalls(log, outgoing_calls);
  log.Close();

  platform::WriteComposedLine(TextLine::kMaxBytes,
                              {"Die Datei: ", platform::UserBytes(input_path),
                               " wurde eingelesen."});
  platform::WriteConsoleLine({});
  return true;
}

}  // namespace zuduvora
